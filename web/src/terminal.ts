// What the console views need besides the terminal widget: pastes cut into messages the server
// accepts, and one decoder for the whole stream, so that a character split over two messages
// stays whole.

// A larger message ends the console session.
export const kPasteLimit = 32768;

// Cuts text into UTF-8 messages of at most `limit` bytes, never inside a character.
export function splitPaste(text: string, limit = kPasteLimit): Uint8Array[] {
  const bytes = new TextEncoder().encode(text);
  const parts: Uint8Array[] = [];
  let start = 0;
  while (start < bytes.length) {
    let end = Math.min(start + limit, bytes.length);
    // Back off over continuation bytes (10xxxxxx) to the start of the character.
    if (end < bytes.length) {
      while (end > start && (bytes[end] & 0xc0) === 0x80) end -= 1;
      if (end === start) end = Math.min(start + limit, bytes.length);
    }
    parts.push(bytes.subarray(start, end));
    start = end;
  }
  return parts;
}

export class StreamDecoder {
  private decoder = new TextDecoder('utf-8');

  write(data: ArrayBuffer | Uint8Array): string {
    return this.decoder.decode(data instanceof Uint8Array ? data : new Uint8Array(data), { stream: true });
  }

  // A new connection starts a new stream: nothing of the old one carries over.
  reset() {
    this.decoder = new TextDecoder('utf-8');
  }
}

// The line written into the terminal when the server closes the connection, or nothing for a
// normal end.
export function closeNote(code: number, reason: string): string | undefined {
  if (code === 1000 || code === 1005) return undefined;
  return `[connection closed: ${code}${reason ? ` ${reason}` : ''}]`;
}

export function consoleSocketURL(location: { protocol: string; host: string }, path: string): string {
  return `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}${path}`;
}

// The key that moves the focus out of a terminal instead of going to it.
export function leavesTerminal(event: { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  return event.key === 'Tab' && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}
