import { describe, expect, it } from 'vitest';
import { decodeMimeWords } from './mimeWords';

describe('decodeMimeWords', () => {
  const rows: { name: string; input: string; output: string }[] = [
    { name: 'plain text only collapses blanks', input: '  Lunch \t on   Friday ', output: 'Lunch on Friday' },
    { name: 'one UTF-8 B word', input: '=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=', output: 'Grüße aus Köln' },
    { name: 'lower-case q and latin-1', input: '=?iso-8859-1?q?Gr=FC=DFe_Hans?=', output: 'Grüße Hans' },
    { name: '"utf8" read as UTF-8', input: '=?utf8?Q?caf=C3=A9?=', output: 'café' },
    { name: 'an unknown character set disappears', input: 'Re: =?x-klingon?B?SGVsbG8=?= there', output: 'Re: there' },
    { name: 'bad base64 disappears', input: 'A =?UTF-8?B?***?= B', output: 'A B' },
    { name: 'base64 with blanks inside', input: '=?UTF-8?B?SGVs bG8=?=', output: 'Hello' },
    { name: 'blanks between two words stay as one space', input: '=?UTF-8?Q?Hello?=   =?UTF-8?Q?World?=', output: 'Hello World' },
    { name: 'text around the words is kept', input: 'Fwd: =?UTF-8?Q?=E2=82=AC5_off?= today', output: 'Fwd: €5 off today' },
    { name: 'an unfinished word stays as it is', input: 'Price =?UTF-8?Q?oops', output: 'Price =?UTF-8?Q?oops' },
    { name: 'an unknown encoding letter stays as it is', input: '=?UTF-8?X?abc?=', output: '=?UTF-8?X?abc?=' },
    { name: 'Q with a stray "=" keeps it', input: '=?UTF-8?Q?a=ZZb?=', output: 'a=ZZb' },
  ];
  it.each(rows)('$name', ({ input, output }) => {
    expect(decodeMimeWords(input)).toBe(output);
  });

  it('stays linear on many openings without a close', () => {
    const hostile = '=?utf-8?q?x'.repeat(200_000);
    expect(decodeMimeWords(hostile)).toBe(hostile);
  });
});
