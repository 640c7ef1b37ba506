import { useCallback, useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ApiError, describe } from '../api';

// Asks the shell for the sign-in page.
export const kSignInEvent = 'tormel:sign-in';

export function ErrorBox({ error, onRetry }: { error: unknown; onRetry?: () => void }) {
  if (!error) return null;
  const problems = error instanceof ApiError ? error.problems : [];
  const code = error instanceof ApiError && error.code !== '' ? error.code : undefined;
  const quiet = error instanceof ApiError && error.status === 501;
  return (
    <div className={quiet ? 'notice' : 'error'} role={quiet ? 'status' : 'alert'}>
      <span className="error-message">{describe(error)}</span>
      {code && !quiet ? <span className="error-code"> ({code})</span> : null}
      {problems.length > 0 ? (
        <ul className="problems">
          {problems.map((problem, index) => (
            <li key={index}>
              {problem.path ? <code>{problem.path}</code> : null} {problem.message}
            </li>
          ))}
        </ul>
      ) : null}
      {error instanceof ApiError && error.status === 401 ? (
        <button type="button" className="link" onClick={() => window.dispatchEvent(new Event(kSignInEvent))}>
          sign in
        </button>
      ) : null}
      {onRetry ? (
        <button type="button" className="link" onClick={onRetry}>
          try again
        </button>
      ) : null}
    </div>
  );
}

// Refreshes while the page is visible; hidden pages do not poll and catch up when shown again.
export function usePoll<T>(load: (signal: AbortSignal) => Promise<T>, intervalMs: number, deps: unknown[]) {
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<unknown>(undefined);
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((value) => value + 1), []);
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let controller: AbortController | undefined;
    const run = async () => {
      if (stopped) return;
      if (document.hidden) {
        timer = setTimeout(run, intervalMs);
        return;
      }
      controller = new AbortController();
      try {
        const value = await load(controller.signal);
        if (stopped) return;
        setData(value);
        setError(undefined);
      } catch (caught) {
        if (stopped || (caught instanceof DOMException && caught.name === 'AbortError')) return;
        setError(caught);
      }
      setLoading(false);
      if (!stopped && intervalMs > 0) timer = setTimeout(run, intervalMs);
    };
    const visible = () => {
      if (!document.hidden && timer !== undefined) {
        clearTimeout(timer);
        void run();
      }
    };
    void run();
    document.addEventListener('visibilitychange', visible);
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      controller?.abort();
      document.removeEventListener('visibilitychange', visible);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, tick, intervalMs]);
  return { data, error, loading, reload, setData };
}

// A modal dialog: focus moves in and stays in, Escape closes, focus returns where it was.
export function Dialog({
  title,
  onClose,
  children,
  wide,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  wide?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>(
      'input, select, textarea, button:not(.dialog-close), [tabindex]:not([tabindex="-1"])',
    );
    (first ?? box.current)?.focus();
    return () => before?.focus?.();
  }, []);
  const keys = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !box.current) return;
    const items = Array.from(
      box.current.querySelectorAll<HTMLElement>(
        'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])',
      ),
    );
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
  return (
    <div className="backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        className={wide ? 'dialog wide' : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        ref={box}
        tabIndex={-1}
        onKeyDown={keys}
      >
        <header>
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="dialog-close" aria-label="close" onClick={onClose}>
            ×
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}

// The submit of a form: `action` runs, and what it throws is kept for an ErrorBox until the next
// attempt. `setError` lets what the form loads report there too.
export function useFormAction(action: () => Promise<void>) {
  const [error, setError] = useState<unknown>();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(undefined);
    try {
      await action();
    } catch (caught) {
      setError(caught);
    }
  };
  return { error, setError, submit };
}

// A dialog that is one form: its fields, the error of the last attempt, then the button that
// submits it and Cancel.
export function FormDialog({
  title,
  onClose,
  onSubmit,
  error,
  submitLabel,
  danger,
  disabled,
  wide,
  children,
}: {
  title: string;
  onClose: () => void;
  onSubmit: (event: FormEvent) => void;
  error: unknown;
  submitLabel: string;
  danger?: boolean;
  disabled?: boolean;
  wide?: boolean;
  children: ReactNode;
}) {
  return (
    <Dialog title={title} onClose={onClose} wide={wide}>
      <form onSubmit={onSubmit}>
        {children}
        <ErrorBox error={error} />
        <div className="actions">
          <button type="submit" className={danger ? 'danger' : undefined} disabled={disabled}>
            {submitLabel}
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// A list of records: one heading a column, the rows as given. An empty heading stands over a
// column of buttons.
export function ListTable({ headings, children }: { headings: string[]; children: ReactNode }) {
  return (
    <div className="table-wrap">
      <table className="list">
        <thead>
          <tr>
            {headings.map((heading, index) => (
              <th key={index}>{heading}</th>
            ))}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

export function Tabs<T extends string>({
  tabs,
  current,
  hrefOf,
  label,
}: {
  tabs: readonly T[];
  current: T;
  hrefOf: (tab: T) => string;
  label: string;
}) {
  return (
    <nav className="tabs" aria-label={label}>
      {tabs.map((tab) => (
        <a key={tab} href={hrefOf(tab)} aria-current={tab === current ? 'page' : undefined}>
          {tab}
        </a>
      ))}
    </nav>
  );
}

// A small chart of the last values polled, kept in the page.
export function Sparkline({ label, values, unit, max }: { label: string; values: number[]; unit: string; max?: number }) {
  const width = 160;
  const height = 36;
  const top = Math.max(max ?? 0, ...values, 1e-9);
  const step = values.length > 1 ? width / (values.length - 1) : width;
  const points = values.map((value, index) => `${(index * step).toFixed(1)},${(height - (value / top) * height).toFixed(1)}`);
  const last = values.length ? values[values.length - 1] : undefined;
  return (
    <figure className="spark">
      <figcaption>
        {label}: <strong>{last === undefined ? '–' : `${formatNumber(last)} ${unit}`}</strong>
      </figcaption>
      <svg viewBox={`0 0 ${width} ${height}`} width={width} height={height} role="img" aria-label={`${label} over the last minutes`}>
        {points.length > 1 ? <polyline points={points.join(' ')} fill="none" stroke="currentColor" strokeWidth="1.5" /> : null}
      </svg>
    </figure>
  );
}

// Keeps the last `keep` values of a figure as it is polled.
export function useSeries(value: number | undefined, keep = 60): number[] {
  const [series, setSeries] = useState<number[]>([]);
  useEffect(() => {
    if (value === undefined || Number.isNaN(value)) return;
    setSeries((old) => [...old.slice(-(keep - 1)), value]);
  }, [value, keep]);
  return series;
}

export function formatNumber(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  if (Math.abs(value) >= 100 || Number.isInteger(value)) return Math.round(value).toLocaleString('en');
  return value.toFixed(1);
}

export function formatBytes(bytes: number | undefined): string {
  if (bytes === undefined || bytes === null) return '–';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(value >= 100 ? 0 : 1)} ${units[unit]}`;
}

// Shows a record whose shape this page does not know in detail.
export function Fields({ record, skip = [] }: { record: unknown; skip?: string[] }) {
  if (!record || typeof record !== 'object') return null;
  const entries = Object.entries(record as Record<string, unknown>).filter(([key]) => !skip.includes(key));
  return (
    <dl className="fields">
      {entries.map(([key, value]) => (
        <div key={key}>
          <dt>{key.replace(/_/g, ' ')}</dt>
          <dd>{render(value)}</dd>
        </div>
      ))}
    </dl>
  );
}

function render(value: unknown): ReactNode {
  if (value === null || value === undefined || value === '') return '–';
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (typeof value === 'number' || typeof value === 'string') return String(value);
  if (Array.isArray(value) && value.every((item) => typeof item !== 'object')) return value.join(', ') || '–';
  return <pre className="json">{JSON.stringify(value, null, 2)}</pre>;
}

export function StateBadge({ state }: { state?: string }) {
  const text = state && state !== '' ? state : 'unknown';
  return <span className={`state state-${text}`}>{text}</span>;
}

export function Loading() {
  return <p className="loading">loading…</p>;
}
