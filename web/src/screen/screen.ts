// Where an Execution Space's screen is, and whether it has one. The browser cannot read the
// status of a refused WebSocket upgrade, so a plain GET of the same path asks first: the daemon
// checks for a screen before it upgrades, and answers 409 when there is none.
import { errorFromBody } from '../api';

export const kScreenProtocol = 'binary';

export function screenUrl(location: Pick<Location, 'protocol' | 'host'>, id: string): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/api/v1/execution-spaces/${encodeURIComponent(id)}/screen/attach`;
}

export type ScreenProbe =
  | { kind: 'none' } // the architecture has no screen: the view stays hidden
  | { kind: 'unavailable'; message: string } // a screen exists but cannot be reached now
  | { kind: 'attach' };

// Reads the answer to the plain GET. A refused upgrade (400, 426) means the daemon found the
// screen and went on to upgrade, which a plain request cannot finish: the WebSocket may try. A
// daemon that serves no screens (501) hides the view like an architecture without one, and so does
// a refused right (403): the daemon checks it before the screen, and the view could offer nothing.
export function readScreenProbe(status: number, body: string): ScreenProbe {
  if (status < 400 || status === 400 || status === 426) return { kind: 'attach' };
  if (status === 501 || status === 403) return { kind: 'none' };
  const error = errorFromBody(status, body);
  if (status === 409 && /has no screen; /.test(error.message)) return { kind: 'none' };
  if (status === 409 && error.code === 'not_active' && /is not running/.test(error.message)) {
    return { kind: 'unavailable', message: 'not running' };
  }
  return { kind: 'unavailable', message: error.message };
}

export async function probeScreen(id: string, signal?: AbortSignal, fetcher: typeof fetch = fetch): Promise<ScreenProbe> {
  const response = await fetcher(`/api/v1/execution-spaces/${encodeURIComponent(id)}/screen/attach`, {
    credentials: 'same-origin',
    signal,
  });
  return readScreenProbe(response.status, await response.text());
}

// What the view says when the session ends. A clean end by either side says little.
export function describeScreenEnd(clean: boolean, code?: number): string {
  if (clean) return 'The screen session ended.';
  return code !== undefined && code !== 1006
    ? `The screen session was closed (code ${code}).`
    : 'The screen session was lost.';
}
