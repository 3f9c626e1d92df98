// The mail window's sounds, synthesised by make-sounds.sh beside them.
import receive from './receive.wav';
import send from './send.wav';

export const SOUND_URLS = { receive, send } as const;
export type SoundName = keyof typeof SOUND_URLS;
