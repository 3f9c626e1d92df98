// The mail window's two sounds: one audio element each, made on first use and rewound per play.
import { SOUND_URLS, type SoundName } from '../sounds';

const players = new Map<SoundName, HTMLAudioElement>();

export function playSound(name: SoundName): void {
  try {
    let player = players.get(name);
    if (!player) {
      player = new Audio(SOUND_URLS[name]);
      player.preload = 'auto';
      players.set(name, player);
    }
    player.currentTime = 0;
    void player.play().catch(() => undefined);
  } catch {
    // a missing audio device is not the user's problem
  }
}
