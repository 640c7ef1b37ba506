import { useState, type FormEvent } from 'react';
import { api, ApiError, describe, errorFromBody } from './api';
import { ErrorBox } from './ui/common';

export interface SessionInfo {
  auth_required: boolean;
  authenticated: boolean;
  method: string;
  user?: string;
  expires_at?: string;
  idle_expires_at?: string;
}

// The text for a refused sign-in: how long a lock lasts, the service being away.
export function signInFailure(error: unknown, retryAfter?: string | null): string {
  if (error instanceof ApiError) {
    if (error.status === 429) {
      const seconds = Number(retryAfter);
      const wait = Number.isFinite(seconds) && seconds > 0 ? ` Try again in ${formatWait(seconds)}.` : '';
      return `Too many failed sign-in attempts.${wait}`;
    }
    if (error.status === 503) return `Sign-in is not possible now: ${error.message}`;
    if (error.status === 401) return error.message || 'invalid credentials';
  }
  return describe(error);
}

export function formatWait(seconds: number): string {
  if (seconds < 60) return `${Math.ceil(seconds)} s`;
  const minutes = Math.floor(seconds / 60);
  const rest = Math.ceil(seconds % 60);
  return rest ? `${minutes} min ${rest} s` : `${minutes} min`;
}

// fetch is used directly here so that 429's Retry-After can be read.
async function postLogin(username: string, password: string): Promise<void> {
  let response: Response;
  try {
    response = await fetch('/api/v1/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ username, password }),
    });
  } catch (error) {
    throw new ApiError(0, 'unreachable', `the daemon is not reachable: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (response.ok) return;
  const text = await response.text();
  const error = errorFromBody(response.status, text, response.statusText);
  throw Object.assign(error, { retryAfter: response.headers.get('Retry-After') });
}

export function SignIn({
  expired,
  optional,
  onDone,
  onCancel,
}: {
  expired: boolean;
  optional: boolean;
  onDone: () => void;
  onCancel?: () => void;
}) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [failure, setFailure] = useState<string>('');
  const [busy, setBusy] = useState(false);
  const [forgot, setForgot] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setFailure('');
    try {
      await postLogin(username, password);
      setPassword('');
      onDone();
    } catch (error) {
      setFailure(signInFailure(error, (error as { retryAfter?: string }).retryAfter));
    } finally {
      setBusy(false);
    }
  };
  if (forgot) return <RequestReset initialName={username} onBack={() => setForgot(false)} />;
  return (
    <main className="signin">
      <img src="/pelk-96.png" alt="" width={96} height={96} />
      <h1>TORMEL</h1>
      {expired ? (
        <p className="notice" role="status">
          Your session has expired. Sign in again.
        </p>
      ) : null}
      {optional ? <p>This daemon can be used without signing in; some pages need a signed-in user.</p> : null}
      <form onSubmit={submit} aria-label="sign in">
        <label>
          User name
          <input name="username" autoComplete="username" value={username} onChange={(event) => setUsername(event.target.value)} required autoFocus />
        </label>
        <label>
          Password
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
            required
          />
        </label>
        {failure ? (
          <p className="error" role="alert">
            {failure}
          </p>
        ) : null}
        <div className="actions">
          <button type="submit" disabled={busy}>
            {busy ? 'Signing in…' : 'Sign in'}
          </button>
          {onCancel ? (
            <button type="button" onClick={onCancel}>
              Cancel
            </button>
          ) : null}
          <button type="button" className="link" onClick={() => setForgot(true)}>
            Forgot the password?
          </button>
        </div>
      </form>
    </main>
  );
}

function RequestReset({ initialName, onBack }: { initialName: string; onBack: () => void }) {
  const [username, setUsername] = useState(initialName);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<unknown>();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(undefined);
    try {
      await api.post('/api/v1/password-reset/request', { username }, { noUnauthorizedHook: true });
      setSent(true);
    } catch (caught) {
      setError(caught);
    }
  };
  return (
    <main className="signin">
      <h1>Reset the password</h1>
      {sent ? (
        <p role="status">If this account may recover its password by e-mail, a link is on its way. It works once, for 30 minutes.</p>
      ) : (
        <form onSubmit={submit} aria-label="ask for a recovery link">
          <label>
            User name
            <input value={username} onChange={(event) => setUsername(event.target.value)} required autoFocus />
          </label>
          <ErrorBox error={error} />
          <div className="actions">
            <button type="submit">Send a link</button>
          </div>
        </form>
      )}
      <button type="button" className="link" onClick={onBack}>
        Back to sign-in
      </button>
    </main>
  );
}

export function ResetPassword({ token }: { token: string }) {
  const [password, setPassword] = useState('');
  const [again, setAgain] = useState('');
  const [error, setError] = useState<unknown>();
  const [done, setDone] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(undefined);
    if (password !== again) {
      setError(new Error('the two passwords differ'));
      return;
    }
    try {
      await api.post('/api/v1/password-reset/confirm', { token, password }, { noUnauthorizedHook: true });
      setDone(true);
    } catch (caught) {
      setError(caught);
    }
  };
  const weak = error instanceof ApiError && error.code === 'weak_password';
  return (
    <main className="signin">
      <h1>Choose a new password</h1>
      {done ? (
        <p role="status">
          The password is changed. <a href="#/">Sign in</a>
        </p>
      ) : (
        <form onSubmit={submit} aria-label="new password">
          <label>
            New password (at least 12 characters)
            <input type="password" autoComplete="new-password" value={password} onChange={(event) => setPassword(event.target.value)} required autoFocus aria-invalid={weak || undefined} />
          </label>
          <label>
            The same again
            <input type="password" autoComplete="new-password" value={again} onChange={(event) => setAgain(event.target.value)} required />
          </label>
          <ErrorBox error={error} />
          <div className="actions">
            <button type="submit">Set the password</button>
          </div>
        </form>
      )}
    </main>
  );
}
