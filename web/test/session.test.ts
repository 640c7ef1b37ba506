import { describe, expect, it } from 'vitest';
import { ApiError } from '../src/api';
import { formatWait, signInFailure } from '../src/session';

describe('sign-in failures', () => {
  const cases = [
    {
      what: 'a lock with its wait',
      error: new ApiError(429, 'locked', 'too many failed sign-in attempts; try again later'),
      retryAfter: '301',
      text: 'Too many failed sign-in attempts. Try again in 5 min 1 s.',
    },
    { what: 'a lock without a wait', error: new ApiError(429, 'locked', 'x'), retryAfter: null, text: 'Too many failed sign-in attempts.' },
    {
      what: 'the service away',
      error: new ApiError(503, 'auth_unavailable', 'the authentication service is unavailable'),
      retryAfter: null,
      text: 'Sign-in is not possible now: the authentication service is unavailable',
    },
    { what: 'a wrong password', error: new ApiError(401, 'invalid_credentials', 'invalid credentials'), retryAfter: null, text: 'invalid credentials' },
    {
      what: 'no daemon',
      error: new ApiError(0, 'unreachable', 'the daemon is not reachable: Failed to fetch'),
      retryAfter: null,
      text: 'the daemon is not reachable: Failed to fetch',
    },
  ];
  it.each(cases)('$what', ({ error, retryAfter, text }) => {
    expect(signInFailure(error, retryAfter)).toBe(text);
  });

  it.each([
    [1, '1 s'],
    [59.2, '60 s'],
    [60, '1 min'],
    [300, '5 min'],
  ])('writes %s seconds as %s', (seconds, text) => {
    expect(formatWait(seconds)).toBe(text);
  });
});
