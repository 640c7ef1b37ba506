import { api } from '../api';
import { ErrorBox, Loading, usePoll } from '../ui/common';
import { AuditTable, type AuditEvent } from './ExecutionSpace';

export function AuditPage() {
  const events = usePoll((signal) => api.get<{ events: AuditEvent[] }>('/api/v1/audit', { signal, query: { limit: 200 } }), 15000, []);
  return (
    <section>
      <h1>Audit log</h1>
      <ErrorBox error={events.error} onRetry={events.reload} />
      {events.data ? <AuditTable events={events.data.events} /> : events.error ? null : <Loading />}
    </section>
  );
}

// Places whose pages are not part of this console build yet.
export function ComingPage({ title, text }: { title: string; text: string }) {
  return (
    <section>
      <h1>{title}</h1>
      <p className="notice" role="status">
        {text}
      </p>
    </section>
  );
}

export function NotFoundPage({ fragment }: { fragment: string }) {
  return (
    <section>
      <h1>Not found</h1>
      <p>
        Nothing lives at <code>{fragment}</code>. <a href="#/infrastructure">Go to the infrastructure</a>.
      </p>
    </section>
  );
}
