import { useEffect, useRef, useState } from 'react';
import { api, ApiError } from '../api';
import { useInfrastructure } from '../data';
import { ScreenPanel } from '../screen/ScreenPanel';
import { DeleteDialog, LifecycleActions, type Definition, type Device, type Status } from '../executionSpaces';
import { kExecutionSpaceTabs, routeHref, type ExecutionSpaceTab } from '../router';
import { ConsoleView } from './ConsoleView';
import { ErrorBox, Fields, FormDialog, formatBytes, ListTable, Loading, Sparkline, StateBadge, Tabs, useFormAction, usePoll, useSeries } from '../ui/common';
import { canMakeVolume, hasOwnVolume, VolumeSizeChoice, type VolumeGeometry, type VolumeSize } from '../ui/volumeSize';

const base = (id: string) => `/api/v1/execution-spaces/${encodeURIComponent(id)}`;

export function ExecutionSpacePage({ id, tab }: { id: string; tab: ExecutionSpaceTab }) {
  const { states, streamEpoch, resolveNode } = useInfrastructure();
  const status = usePoll((signal) => api.get<Status>(base(id), { signal }), 10000, [id, streamEpoch]);
  const [deleting, setDeleting] = useState(false);
  const [cloning, setCloning] = useState(false);
  const [kept, setKept] = useState<string>();
  const definition = status.data?.execution_space;
  const change = states[id];
  const observed = change?.observed_state ?? status.data?.runtime?.observed_state ?? (status.data ? 'inactive' : 'unknown');
  const node = definition ? resolveNode(definition.node_id) : undefined;
  // A state event means the status read is old: read it again at once.
  const lastChange = useRef(change);
  useEffect(() => {
    if (change && change !== lastChange.current) status.reload();
    lastChange.current = change;
  }, [change]);
  if (!definition) {
    return (
      <section>
        <h1>Execution Space</h1>
        {kept ? <p className="notice">{kept}</p> : null}
        <ErrorBox error={status.error} onRetry={status.reload} />
        {!status.error ? <Loading /> : null}
      </section>
    );
  }
  return (
    <section>
      <header className="page-head">
        <h1>
          {definition.name} <StateBadge state={observed} />
        </h1>
        <div className="actions">
          <a className="button" href={routeHref({ page: 'edit', id })}>
            Edit
          </a>
          <button type="button" onClick={() => setCloning(true)}>
            Clone
          </button>
          <button type="button" className="danger" onClick={() => setDeleting(true)}>
            Delete
          </button>
        </div>
      </header>
      {definition.lock ? (
        <p className="notice">
          Locked by {definition.lock.holder} ({definition.lock.reason}){definition.lock.detail ? `: ${definition.lock.detail}` : ''}
        </p>
      ) : null}
      {status.data?.runtime?.last_error ? <p className="error">{status.data.runtime.last_error}</p> : null}
      <LifecycleActions node={node} id={id} name={definition.name} observed={observed} onChanged={status.reload} />
      <Tabs tabs={kExecutionSpaceTabs} current={tab} label="Execution Space views" hrefOf={(item) => routeHref({ page: 'execution-space', id, tab: item })} />
      {tab === 'overview' ? <Overview status={status.data!} /> : null}
      {tab === 'devices' ? <Devices devices={definition.devices ?? []} /> : null}
      {tab === 'network' ? <Networks definition={definition} /> : null}
      {tab === 'storage' ? <Storage devices={definition.devices ?? []} /> : null}
      {tab === 'console' ? (
        <>
          <ConsoleView id={id} />
          <ScreenPanel id={id} />
          <Consoles id={id} />
        </>
      ) : null}
      {tab === 'metrics' ? <Metrics id={id} /> : null}
      {tab === 'jobs' ? <Jobs id={id} devices={definition.devices ?? []} /> : null}
      {tab === 'log' ? <Log id={id} /> : null}
      {tab === 'events' ? <Events id={id} /> : null}
      {cloning ? <CloneDialog id={id} definition={definition} onClose={() => setCloning(false)} /> : null}
      {deleting ? (
        <DeleteDialog
          node={node}
          definition={definition}
          onClose={() => setDeleting(false)}
          onDeleted={(message) => {
            setDeleting(false);
            if (message) setKept(message);
            window.location.hash = '#/infrastructure';
          }}
        />
      ) : null}
    </section>
  );
}

// A copy under a new name. Devices that write a volume need one of their own: an existing one, or
// for the kinds the daemon makes one for, a new one. The reply says which device still lacks one.

interface CloneVolume {
  pool: string;
  volume: string;
  create: boolean;
  size: VolumeSize;
}

function devicesNeedingVolumes(devices: Device[]): Device[] {
  return devices.filter((device) => !device.read_only && hasOwnVolume(device.kind) && device.format !== 'cckd');
}

function CloneDialog({ id, definition, onClose }: { id: string; definition: Definition; onClose: () => void }) {
  const name = definition.name;
  const [copy, setCopy] = useState(`${name}-copy`);
  const needing = devicesNeedingVolumes(definition.devices ?? []);
  const [choices, setChoices] = useState<Record<string, CloneVolume>>(() =>
    Object.fromEntries(needing.map((device) => [device.id, { pool: device.pool ?? '', volume: '', create: false, size: {} }])),
  );
  const [pools, setPools] = useState<string[]>([]);
  const [sizes, setSizes] = useState<VolumeGeometry[]>([]);
  useEffect(() => {
    if (!needing.length) return;
    api
      .get<{ storage_pools?: { name: string }[] }>(`/api/v1/nodes/${encodeURIComponent(definition.node_id)}/storage-pools`)
      .then((reply) => setPools((reply.storage_pools ?? []).map((pool) => pool.name)), () => setPools([]));
    api.get<{ volumes?: VolumeGeometry[] }>(`${base(id)}/defaults`).then((reply) => setSizes(reply.volumes ?? []), () => setSizes([]));
  }, [id]);
  const choose = (device: string, next: Partial<CloneVolume>) => setChoices((old) => ({ ...old, [device]: { ...old[device], ...next } }));
  const { error, submit } = useFormAction(async () => {
    const volumes: Record<string, Record<string, unknown>> = {};
    for (const device of needing) {
      const choice = choices[device.id];
      if (!choice || (!choice.volume && !choice.create)) continue;
      const entry: Record<string, unknown> = { pool: choice.pool, volume: choice.volume };
      if (choice.create) Object.assign(entry, { create: true }, choice.size);
      volumes[device.id] = entry;
    }
    const made = await api.post<Definition>(`${base(id)}/clone`, Object.keys(volumes).length ? { name: copy, volumes } : { name: copy });
    onClose();
    window.location.hash = routeHref({ page: 'execution-space', id: made.id, tab: 'overview' });
  });
  return (
    <FormDialog title={`Clone ${name}`} onClose={onClose} onSubmit={submit} error={error} submitLabel="Clone">
      <label>
        Name of the copy
        <input value={copy} onChange={(event) => setCopy(event.target.value)} />
      </label>
      {needing.map((device) => {
        const choice = choices[device.id];
        const creatable = canMakeVolume(device.kind);
        return (
          <fieldset key={device.id} className="clone-volume">
            <legend>
              Volume of {device.id} ({device.kind})
            </legend>
            <label>
              Pool
              <select value={choice.pool} onChange={(event) => choose(device.id, { pool: event.target.value })}>
                {[...new Set(['', choice.pool, ...pools])].map((pool) => (
                  <option key={pool} value={pool}>
                    {pool || 'choose'}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Volume
              <input value={choice.volume} onChange={(event) => choose(device.id, { volume: event.target.value })} />
            </label>
            {creatable ? (
              <label className="check">
                <input type="checkbox" checked={choice.create} onChange={(event) => choose(device.id, { create: event.target.checked })} />
                Make a new volume
              </label>
            ) : null}
            {creatable && choice.create ? <VolumeSizeChoice kind={device.kind} geometries={sizes} value={choice.size} onChange={(size) => choose(device.id, { size })} /> : null}
          </fieldset>
        );
      })}
    </FormDialog>
  );
}

function Overview({ status }: { status: Status }) {
  const definition = status.execution_space;
  return (
    <>
      <div className="card">
        <h2>Definition</h2>
        <Fields
          record={{
            id: definition.id,
            number: definition.execution_space_id,
            node: definition.node_id,
            architecture: definition.architecture || 's390x',
            processors: definition.vcpus,
            memory: formatBytes(definition.memory_initial_bytes),
            description: definition.description,
            desired_state: definition.desired_state,
            autostart: definition.autostart,
          }}
        />
      </div>
      <div className="card">
        <h2>Running engine</h2>
        <Fields record={{ reachable: status.reachable, error: status.error, accelerator: status.accelerator, cpu_model: status.cpu_model }} />
        {status.runtime ? <Fields record={status.runtime} skip={['instance_token']} /> : <p className="muted">Not running.</p>}
        {status.pending_changes ? (
          <>
            <h3>Changes waiting for the next activation</h3>
            <Fields record={{ pending: status.pending_changes }} />
          </>
        ) : null}
      </div>
    </>
  );
}

function Devices({ devices }: { devices: Device[] }) {
  if (devices.length === 0) return <p className="muted">No devices.</p>;
  return (
    <ListTable headings={['Id', 'Kind', 'Device number', 'Volume', 'Format', 'Read-only']}>
      {devices.map((device) => (
        <tr key={device.id}>
          <td>{device.id}</td>
          <td>{device.kind}</td>
          <td>{device.devno || '–'}</td>
          <td>{device.pool && device.volume ? `${device.pool}/${device.volume}` : '–'}</td>
          <td>{device.format || '–'}</td>
          <td>{device.read_only ? 'yes' : 'no'}</td>
        </tr>
      ))}
    </ListTable>
  );
}

function Networks({ definition }: { definition: Definition }) {
  const adapters = definition.networks ?? [];
  if (adapters.length === 0) return <p className="muted">No network adapters.</p>;
  return (
    <>
      {adapters.map((adapter, index) => (
        <div className="card" key={index}>
          <Fields record={adapter} />
        </div>
      ))}
    </>
  );
}

function Storage({ devices }: { devices: Device[] }) {
  const withVolumes = devices.filter((device) => device.pool || device.volume);
  if (withVolumes.length === 0) return <p className="muted">No device holds a volume.</p>;
  return (
    <ul>
      {withVolumes.map((device) => (
        <li key={device.id}>
          {device.id}: {device.pool}/{device.volume} ({device.format || device.kind})
          {device.read_only ? ', read-only' : ''}
        </li>
      ))}
    </ul>
  );
}

interface ConsoleView {
  id: string;
  kind: string;
  access?: string;
  devno?: string;
  protocol?: string;
  address?: string;
  port?: number;
  status?: string;
  connect?: string;
  note?: string;
}

function Consoles({ id }: { id: string }) {
  const consoles = usePoll((signal) => api.get<{ consoles: ConsoleView[] }>(`${base(id)}/consoles`, { signal }), 20000, [id]);
  return (
    <div className="card">
      <h2>Consoles</h2>
      <ErrorBox error={consoles.error} />
      {(consoles.data?.consoles ?? []).map((view) => (
        <div key={view.id} className="console-view">
          <h3>
            {view.id} <span className="muted">{view.kind}</span> <StateBadge state={view.status} />
          </h3>
          {view.connect ? (
            <p>
              Connect with <code>{view.connect}</code>
            </p>
          ) : null}
          {view.note ? <p className="muted">{view.note}</p> : null}
        </div>
      ))}
    </div>
  );
}

interface Metrics {
  available?: boolean;
  uptime_seconds?: number;
  cpu_seconds?: number;
  host_resident_bytes?: number;
  instructions?: number;
  instructions_counted?: boolean;
  rated_mips?: number;
  note?: string;
  [key: string]: unknown;
}

// Processor share and MIPS come from the difference between two polls.
export function rates(previous: { at: number; m: Metrics } | undefined, now: { at: number; m: Metrics }) {
  if (!previous) return { cpu: undefined, mips: undefined };
  const seconds = (now.at - previous.at) / 1000;
  if (seconds <= 0) return { cpu: undefined, mips: undefined };
  const cpu = Math.max(0, ((now.m.cpu_seconds ?? 0) - (previous.m.cpu_seconds ?? 0)) / seconds) * 100;
  const counted = now.m.instructions_counted && previous.m.instructions_counted;
  const mips = counted ? Math.max(0, ((now.m.instructions ?? 0) - (previous.m.instructions ?? 0)) / seconds / 1e6) : now.m.rated_mips;
  return { cpu, mips };
}

function Metrics({ id }: { id: string }) {
  const previous = useRef<{ at: number; m: Metrics } | undefined>(undefined);
  const [figures, setFigures] = useState<{ cpu?: number; mips?: number; memory?: number }>({});
  const metrics = usePoll(
    async (signal) => {
      const m = await api.get<Metrics>(`${base(id)}/metrics`, { signal });
      const sample = { at: Date.now(), m };
      const { cpu, mips } = rates(previous.current, sample);
      previous.current = sample;
      setFigures({ cpu, mips, memory: m.host_resident_bytes !== undefined ? m.host_resident_bytes / 1048576 : undefined });
      return m;
    },
    5000,
    [id],
  );
  const cpu = useSeries(figures.cpu);
  const memory = useSeries(figures.memory);
  const mips = useSeries(figures.mips);
  return (
    <div className="card charts">
      <ErrorBox error={metrics.error} />
      {metrics.data?.note ? <p className="notice">{metrics.data.note}</p> : null}
      <div className="spark-row">
        <Sparkline label="processor" values={cpu} unit="%" />
        <Sparkline label="memory" values={memory} unit="MiB" />
        <Sparkline label="MIPS" values={mips} unit="MIPS" />
      </div>
      {metrics.data ? <Fields record={metrics.data} skip={['note']} /> : null}
    </div>
  );
}

const kOutputKinds = ['s370-printer', 's370-punch'];

function Jobs({ id, devices }: { id: string; devices: Device[] }) {
  const outputs = devices.filter((device) => kOutputKinds.includes(device.kind));
  const readers = devices.filter((device) => device.kind === 's370-reader');
  if (outputs.length === 0 && readers.length === 0) return <p className="muted">No printer, punch or card reader.</p>;
  return (
    <>
      {outputs.map((device) => (
        <Output key={device.id} id={id} device={device} />
      ))}
      {readers.map((device) => (
        <Deck key={device.id} id={id} device={device} />
      ))}
    </>
  );
}

// Output is read by offset: first the last window, then only what was added since.
function Output({ id, device }: { id: string; device: Device }) {
  const [text, setText] = useState('');
  const size = useRef<number | undefined>(undefined);
  const output = usePoll(
    async (signal) => {
      const reply = await api.get<{ text: string; size: number }>(`${base(id)}/unit-record/${encodeURIComponent(device.id)}/output`, {
        signal,
        query: { offset: size.current },
      });
      if (size.current !== undefined && reply.size < size.current) {
        // The file was started again: read it from its end window anew.
        size.current = undefined;
        setText('');
        return reply;
      }
      setText((old) => (size.current === undefined ? reply.text : old + reply.text));
      size.current = reply.size;
      return reply;
    },
    10000,
    [id, device.id],
  );
  return (
    <div className="card">
      <h2>
        {device.id} <span className="muted">{device.kind}</span>
      </h2>
      <ErrorBox error={output.error} />
      <pre className="output" tabIndex={0} aria-label={`output of ${device.id}`}>
        {text || '(nothing yet)'}
      </pre>
      {output.data ? <p className="muted">{formatBytes(output.data.size)} written</p> : null}
    </div>
  );
}

function Deck({ id, device }: { id: string; device: Device }) {
  const [deck, setDeck] = useState('');
  const [result, setResult] = useState<string>();
  const { error, submit } = useFormAction(async () => {
    setResult(undefined);
    const reply = await api.post<{ cards: number }>(`${base(id)}/unit-record/${encodeURIComponent(device.id)}/deck`, { deck });
    setResult(`${reply.cards} card(s) submitted`);
    setDeck('');
  });
  return (
    <form className="card" onSubmit={submit}>
      <h2>
        {device.id} <span className="muted">card reader</span>
      </h2>
      <label>
        Cards, one per line
        <textarea rows={6} value={deck} onChange={(event) => setDeck(event.target.value)} />
      </label>
      <ErrorBox error={error} />
      {result ? <p role="status">{result}</p> : null}
      <div className="actions">
        <button type="submit">Submit the deck</button>
      </div>
    </form>
  );
}

function Log({ id }: { id: string }) {
  const [lines, setLines] = useState(200);
  const log = usePoll((signal) => api.get<{ lines: string[]; truncated: boolean }>(`${base(id)}/log`, { signal, query: { lines } }), 10000, [id, lines]);
  return (
    <div className="card">
      <label className="inline">
        Lines
        <select value={lines} onChange={(event) => setLines(Number(event.target.value))}>
          {[50, 200, 1000, 2000].map((count) => (
            <option key={count} value={count}>
              {count}
            </option>
          ))}
        </select>
      </label>
      <ErrorBox error={log.error} />
      {log.data?.truncated ? <p className="muted">Earlier lines are left out.</p> : null}
      <pre className="output" tabIndex={0} aria-label="engine log">
        {log.data ? log.data.lines.join('\n') || '(empty)' : ''}
      </pre>
    </div>
  );
}

export interface AuditEvent {
  id?: number;
  occurred_at: string;
  actor: string;
  action: string;
  subject_kind: string;
  subject_id: string;
  outcome: string;
  detail?: string;
}

export function AuditTable({ events }: { events: AuditEvent[] }) {
  if (events.length === 0) return <p className="muted">No events.</p>;
  return (
    <ListTable headings={['When', 'Who', 'Action', 'Subject', 'Outcome', 'Detail']}>
      {events.map((event, index) => (
        <tr key={event.id ?? index}>
          <td>{event.occurred_at}</td>
          <td>{event.actor}</td>
          <td>{event.action}</td>
          <td>
            {event.subject_kind} {event.subject_id}
          </td>
          <td>
            <StateBadge state={event.outcome} />
          </td>
          <td>{event.detail ?? ''}</td>
        </tr>
      ))}
    </ListTable>
  );
}

function Events({ id }: { id: string }) {
  const events = usePoll((signal) => api.get<{ events: AuditEvent[] }>(`${base(id)}/audit`, { signal, query: { limit: 200 } }), 15000, [id]);
  return (
    <div className="card">
      <ErrorBox error={events.error} />
      {events.data ? <AuditTable events={events.data.events} /> : null}
    </div>
  );
}

export { ApiError };
