import { describe, expect, it } from 'vitest';
import { closeNote, consoleSocketURL, kPasteLimit, splitPaste, StreamDecoder } from '../src/terminal';

const decode = (parts: Uint8Array[]) => parts.map((part) => new TextDecoder('utf-8', { fatal: true }).decode(part)).join('');

describe('the paste splitter', () => {
  const four = '\u{1F600}'; // four bytes in UTF-8
  const cases = [
    { what: 'short ASCII', text: 'echo hello\r', sizes: [11] },
    { what: 'exactly the limit', text: 'a'.repeat(kPasteLimit), sizes: [kPasteLimit] },
    { what: 'one byte over the limit', text: 'a'.repeat(kPasteLimit + 1), sizes: [kPasteLimit, 1] },
    { what: 'a 4-byte character across the limit', text: 'a'.repeat(kPasteLimit - 2) + four + 'b', sizes: [kPasteLimit - 2, 5] },
    { what: 'a 4-byte character ending at the limit', text: 'a'.repeat(kPasteLimit - 4) + four + 'b', sizes: [kPasteLimit, 1] },
    { what: 'nothing', text: '', sizes: [] },
  ];
  it.each(cases)('$what', ({ text, sizes }) => {
    const parts = splitPaste(text);
    expect(parts.map((part) => part.length)).toEqual(sizes);
    expect(decode(parts)).toBe(text);
  });

  it('keeps 100 KiB of mixed text whole in messages under the limit', () => {
    const text = 'zähler € 数 \u{1F600}\n'.repeat(5000);
    const parts = splitPaste(text);
    expect(Math.max(...parts.map((part) => part.length))).toBeLessThanOrEqual(kPasteLimit);
    expect(decode(parts)).toBe(text);
  });
});

describe('the stream decoder', () => {
  it('keeps a character split over two messages whole', () => {
    const bytes = new TextEncoder().encode('a€b');
    const decoder = new StreamDecoder();
    expect(decoder.write(bytes.subarray(0, 2))).toBe('a');
    expect(decoder.write(bytes.subarray(2))).toBe('€b');
  });

  it('forgets a half character when the connection starts again', () => {
    const decoder = new StreamDecoder();
    decoder.write(new Uint8Array([0xe2, 0x82]));
    decoder.reset();
    expect(decoder.write(new TextEncoder().encode('x'))).toBe('x');
  });
});

describe('close notes', () => {
  it.each([
    [1000, '', undefined],
    [1005, '', undefined],
    [1008, 'too slow', '[connection closed: 1008 too slow]'],
    [1011, '', '[connection closed: 1011]'],
  ])('%i %s', (code, reason, note) => {
    expect(closeNote(code, reason)).toBe(note);
  });

  it('follows the page to ws or wss', () => {
    expect(consoleSocketURL({ protocol: 'https:', host: 'h:8676' }, '/api/v1/x')).toBe('wss://h:8676/api/v1/x');
    expect(consoleSocketURL({ protocol: 'http:', host: '127.0.0.1:1' }, '/api/v1/x')).toBe('ws://127.0.0.1:1/api/v1/x');
  });
});
