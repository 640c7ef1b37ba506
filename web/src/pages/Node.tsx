import { Suspense, useState } from 'react';
import { api, ApiError, describe, nodePath } from '../api';
import { useInfrastructure, type NodeRecord } from '../data';
import { kNodeTabs, routeHref, type NodeTab } from '../router';
import { Dialog, ErrorBox, Fields, formatBytes, ListTable, Loading, Sparkline, StateBadge, Tabs, useFormAction, usePoll, useSeries } from '../ui/common';
import { NodeExecutionSpaces } from './Infrastructure';
import { NodeStorage } from './Storage';
import { HostTerminal } from './HostTerminal';
import { NodeNetworkList } from './Networks';
import { lazyChunk } from '../chunks';

const NetworkTopologyDialog = lazyChunk(() => import('./NetworkTopologyDialog'));

export function NodePage({ id, tab, item }: { id: string; tab: NodeTab; item?: string }) {
  const { resolveNode, nodes, nodesError } = useInfrastructure();
  const node = resolveNode(id);
  if (!node) {
    return (
      <section>
        <h1>Node</h1>
        {nodesError ? <ErrorBox error={nodesError} /> : nodes.length ? <p className="error">No Node {id} is registered.</p> : <Loading />}
      </section>
    );
  }
  return (
    <section>
      <h1>
        {node.name} <span className="muted">{node.kind} Node</span>
      </h1>
      <Tabs tabs={kNodeTabs} current={tab} label="Node views" hrefOf={(item) => routeHref({ page: 'node', id, tab: item })} />
      {tab === 'overview' ? <NodeOverview node={node} /> : null}
      {tab === 'hardware' ? <NodeHardware node={node} /> : null}
      {tab === 'settings' ? <NodeSettings node={node} /> : null}
      {tab === 'network' ? <NodeNetworks node={node} focus={item} /> : null}
      {tab === 'storage' ? <NodeStorage node={node} /> : null}
      {tab === 'console' ? <HostTerminal node={node} /> : null}
    </section>
  );
}

function NodeOverview({ node }: { node: NodeRecord }) {
  const overview = usePoll((signal) => api.get<Record<string, unknown>>(nodePath(node, '/overview'), { signal }), 15000, [node.id]);
  return (
    <>
      <HostCharts node={node} />
      <div className="card">
        <h2>Overview</h2>
        <ErrorBox error={overview.error} />
        {overview.data ? <OverviewFigures overview={overview.data} /> : overview.error ? null : <Loading />}
      </div>
      <NodeExecutionSpaces node={node} />
    </>
  );
}

interface Capacity {
  vcpu?: number;
  memory_bytes?: number;
}

function OverviewFigures({ overview }: { overview: Record<string, unknown> }) {
  const rows: [string, Capacity | undefined][] = [
    ['configured', overview.configured as Capacity],
    ['allocated', overview.allocated as Capacity],
    ['running', overview.running as Capacity],
  ];
  const warnings = (overview.warnings as unknown[] | undefined) ?? [];
  const blockers = (overview.blockers as unknown[] | undefined) ?? [];
  const text = (item: unknown) => (typeof item === 'string' ? item : JSON.stringify(item));
  return (
    <>
      <table className="figures">
        <thead>
          <tr>
            <th />
            <th>Processors</th>
            <th>Memory</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([name, figures]) => (
            <tr key={name}>
              <th>{name}</th>
              <td>{figures?.vcpu ?? '–'}</td>
              <td>{formatBytes(figures?.memory_bytes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {blockers.length ? (
        <ul className="error">
          {blockers.map((item, index) => (
            <li key={index}>{text(item)}</li>
          ))}
        </ul>
      ) : null}
      {warnings.length ? (
        <ul className="notice">
          {warnings.map((item, index) => (
            <li key={index}>{text(item)}</li>
          ))}
        </ul>
      ) : null}
      <Fields record={overview} skip={['node', 'configured', 'allocated', 'running', 'warnings', 'blockers']} />
    </>
  );
}

interface HostMetrics {
  busy_percent?: number;
  memory_total_bytes?: number;
  memory_used_bytes?: number;
  load?: number[];
  cpus?: { index: number; busy_percent: number; mhz?: number }[] | null;
  [key: string]: unknown;
}

interface NodeMetrics {
  sampled_at_unix_ms: number;
  execution_spaces: Record<string, { rated_mips?: number; cpu_seconds?: number; instructions?: number; [key: string]: unknown }>;
}

// The processor, memory and MIPS figures of the host as small charts of what was polled here.
function HostCharts({ node }: { node: NodeRecord }) {
  const host = usePoll((signal) => api.get<HostMetrics>(nodePath(node, '/host'), { signal }), 10000, [node.id]);
  const metrics = usePoll((signal) => api.get<NodeMetrics>(nodePath(node, '/metrics'), { signal }), 10000, [node.id]);
  const busy = useSeries(host.data?.busy_percent);
  const memory = useSeries(
    host.data && host.data.memory_total_bytes ? (100 * (host.data.memory_used_bytes ?? 0)) / host.data.memory_total_bytes : undefined,
  );
  const mips = useSeries(
    metrics.data ? Object.values(metrics.data.execution_spaces ?? {}).reduce((sum, item) => sum + (item.rated_mips ?? 0), 0) : undefined,
  );
  return (
    <div className="card charts">
      <h2>Host</h2>
      <ErrorBox error={host.error ?? metrics.error} />
      <div className="spark-row">
        <Sparkline label="processors busy" values={busy} unit="%" max={100} />
        <Sparkline label="memory used" values={memory} unit="%" max={100} />
        <Sparkline label="rated MIPS" values={mips} unit="MIPS" />
      </div>
    </div>
  );
}

function NodeHardware({ node }: { node: NodeRecord }) {
  const host = usePoll((signal) => api.get<HostMetrics>(nodePath(node, '/host'), { signal }), 10000, [node.id]);
  return (
    <>
      <div className="card">
        <h2>Detected</h2>
        <Fields
          record={{
            architecture: node.architecture,
            detected_cpus: node.detected_cpus,
            detected_memory: formatBytes(node.detected_memory_bytes),
            rated_mips_per_vcpu: node.rated_mips_per_vcpu,
            tormel_version: node.tormel_version,
            capabilities: node.capabilities,
            last_seen: node.last_seen,
          }}
        />
      </div>
      <div className="card">
        <h2>Processors now</h2>
        <ErrorBox error={host.error} />
        {host.data?.cpus ? (
          <ListTable headings={['Processor', 'Busy', 'MHz']}>
            {host.data.cpus.map((cpu) => (
              <tr key={cpu.index}>
                <td>{cpu.index}</td>
                <td>{cpu.busy_percent.toFixed(0)} %</td>
                <td>{cpu.mhz ? cpu.mhz.toFixed(0) : '–'}</td>
              </tr>
            ))}
          </ListTable>
        ) : null}
        {host.data ? <Fields record={host.data} skip={['cpus']} /> : null}
      </div>
    </>
  );
}

function NodeNetworks({ node, focus }: { node: NodeRecord; focus?: string }) {
  const [drawing, setDrawing] = useState(false);
  return (
    <div className="card">
      <h2>Networks</h2>
      <div className="actions">
        <a className="button" href={`#/networks/new/${encodeURIComponent(node.id)}`}>
          New network
        </a>
        <button type="button" onClick={() => setDrawing(true)}>
          Show the network drawing
        </button>
      </div>
      {drawing ? (
        <Suspense fallback={<Loading />}>
          <NetworkTopologyDialog node={node} onClose={() => setDrawing(false)} />
        </Suspense>
      ) : null}
      <NodeNetworkList node={node} focus={focus} />
    </div>
  );
}

interface DrainReport {
  outcomes?: { execution_space_id: string; name: string; result: string; detail?: string }[];
  remaining?: number;
}

function NodeSettings({ node }: { node: NodeRecord }) {
  const { reloadNodes } = useInfrastructure();
  const [name, setName] = useState(node.name);
  const [description, setDescription] = useState(node.description ?? '');
  const [vcpus, setVcpus] = useState(String(node.allocatable_vcpus ?? 0));
  const [memory, setMemory] = useState(String(Math.round((node.allocatable_memory_bytes ?? 0) / 1048576)));
  const [address, setAddress] = useState(node.management_address ?? '');
  const [port, setPort] = useState(String(node.management_port ?? ''));
  const [token, setToken] = useState('');
  const [saved, setSaved] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [power, setPower] = useState<'shutdown' | 'restart'>();
  const { error, submit: save } = useFormAction(async () => {
    setSaved(false);
    const patch: Record<string, unknown> = {
      name,
      description,
      allocatable_vcpus: Number(vcpus) || 0,
      allocatable_memory_bytes: (Number(memory) || 0) * 1048576,
    };
    if (node.kind === 'remote') {
      patch.management_address = address;
      patch.management_port = Number(port) || 0;
      if (token !== '') patch.management_token = token;
    }
    await api.patch(`/api/v1/nodes/${encodeURIComponent(node.id)}`, patch);
    setSaved(true);
    setToken('');
    reloadNodes();
  });
  return (
    <>
      <form className="card" onSubmit={save} aria-label="Node settings">
        <h2>Settings</h2>
        <label>
          Name
          <input value={name} onChange={(event) => setName(event.target.value)} />
        </label>
        <label>
          Description
          <input value={description} onChange={(event) => setDescription(event.target.value)} />
        </label>
        <label>
          Processors for Execution Spaces
          <input inputMode="numeric" value={vcpus} onChange={(event) => setVcpus(event.target.value)} />
        </label>
        <label>
          Memory for Execution Spaces (MiB)
          <input inputMode="numeric" value={memory} onChange={(event) => setMemory(event.target.value)} />
        </label>
        {node.kind === 'remote' ? (
          <ManagementFields
            address={[address, setAddress]}
            port={[port, setPort]}
            token={[token, setToken]}
            tokenLabel={`API token ${node.has_management_token ? '(one is stored; leave empty to keep it)' : ''}`}
          />
        ) : null}
        <ErrorBox error={error} />
        {saved ? <p role="status">Saved.</p> : null}
        <div className="actions">
          <button type="submit">Save</button>
        </div>
      </form>
      <div className="card">
        <h2>Power and removal</h2>
        <div className="actions">
          {node.kind !== 'remote' ? (
            <>
              <button type="button" className="danger" onClick={() => setPower('shutdown')}>
                Shut down the host
              </button>
              <button type="button" className="danger" onClick={() => setPower('restart')}>
                Restart the host
              </button>
            </>
          ) : null}
          <button type="button" className="danger" onClick={() => setDeleting(true)}>
            Delete the Node
          </button>
        </div>
      </div>
      {power ? <PowerDialog node={node} operation={power} onClose={() => setPower(undefined)} /> : null}
      {deleting ? <DeleteNodeDialog node={node} onClose={() => setDeleting(false)} /> : null}
    </>
  );
}

function PowerDialog({ node, operation, onClose }: { node: NodeRecord; operation: 'shutdown' | 'restart'; onClose: () => void }) {
  const [error, setError] = useState<unknown>();
  const [drain, setDrain] = useState<DrainReport>();
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);
  const verb = operation === 'shutdown' ? 'Shut down' : 'Restart';
  const send = async (force: boolean) => {
    setBusy(true);
    setError(undefined);
    try {
      const reply = await api.post<{ drain?: DrainReport }>(nodePath(node, `/${operation}`), force ? { force: true } : undefined);
      setDrain(reply?.drain);
      setDone(true);
    } catch (caught) {
      setError(caught);
      if (caught instanceof ApiError && caught.code === 'not_drained') {
        setDrain((caught.body as { drain?: DrainReport }).drain);
      }
    } finally {
      setBusy(false);
    }
  };
  const notDrained = error instanceof ApiError && error.code === 'not_drained';
  return (
    <Dialog title={`${verb} ${node.name}?`} onClose={onClose}>
      {done ? (
        <p role="status">The Execution Spaces are stopped; the host is asked to {operation === 'shutdown' ? 'power off' : 'restart'} now.</p>
      ) : (
        <p>Every running Execution Space of this Node is shut down first.</p>
      )}
      <ErrorBox error={error} />
      {drain?.outcomes?.length ? (
        <ul>
          {drain.outcomes.map((outcome) => (
            <li key={outcome.execution_space_id}>
              {outcome.name}: {outcome.result}
              {outcome.detail ? ` (${outcome.detail})` : ''}
            </li>
          ))}
        </ul>
      ) : null}
      <div className="actions">
        {!done && !notDrained ? (
          <button type="button" className="danger" disabled={busy} onClick={() => void send(false)}>
            {verb}
          </button>
        ) : null}
        {notDrained ? (
          <button type="button" className="danger" disabled={busy} onClick={() => void send(true)}>
            {verb}, stopping the rest by force
          </button>
        ) : null}
        <button type="button" onClick={onClose}>
          {done ? 'Close' : 'Cancel'}
        </button>
      </div>
    </Dialog>
  );
}

function DeleteNodeDialog({ node, onClose }: { node: NodeRecord; onClose: () => void }) {
  const { reloadNodes } = useInfrastructure();
  const [error, setError] = useState<unknown>();
  const remove = async () => {
    try {
      await api.del(`/api/v1/nodes/${encodeURIComponent(node.id)}`);
      reloadNodes();
      window.location.hash = '#/infrastructure/connections';
    } catch (caught) {
      setError(caught);
    }
  };
  return (
    <Dialog title={`Delete ${node.name}?`} onClose={onClose}>
      <p>The Node's record is removed from this daemon. Nothing on the host itself changes.</p>
      <ErrorBox error={error} />
      <div className="actions">
        <button type="button" className="danger" onClick={() => void remove()}>
          Delete
        </button>
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}

type Field = [string, (value: string) => void];

// Where the daemon of another host answers, and the token it takes.
function ManagementFields({ address, port, token, tokenLabel }: { address: Field; port: Field; token: Field; tokenLabel: string }) {
  return (
    <>
      <label>
        Management address
        <input value={address[0]} onChange={(event) => address[1](event.target.value)} />
      </label>
      <label>
        Management port
        <input inputMode="numeric" value={port[0]} onChange={(event) => port[1](event.target.value)} />
      </label>
      <label>
        {tokenLabel}
        <input type="password" autoComplete="off" value={token[0]} onChange={(event) => token[1](event.target.value)} />
      </label>
    </>
  );
}

export function AddNodePage({ local }: { local: boolean }) {
  const { reloadNodes } = useInfrastructure();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [address, setAddress] = useState('');
  const [port, setPort] = useState('8676');
  const [token, setToken] = useState('');
  const { error, submit } = useFormAction(async () => {
    const body: Record<string, unknown> = local
      ? { kind: 'local', name, description }
      : { kind: 'remote', name, description, management_address: address, management_port: Number(port) || 0, management_token: token };
    const node = await api.post<NodeRecord>('/api/v1/nodes', body);
    reloadNodes();
    window.location.hash = `#/nodes/${encodeURIComponent(node.id)}/overview`;
  });
  return (
    <section>
      <h1>{local ? 'Define the local Node' : 'Add a Node'}</h1>
      <form className="card" onSubmit={submit} aria-label={local ? 'define the local Node' : 'add a Node'}>
        <label>
          Name
          <input value={name} onChange={(event) => setName(event.target.value)} autoFocus />
        </label>
        <label>
          Description
          <input value={description} onChange={(event) => setDescription(event.target.value)} />
        </label>
        {!local ? (
          <ManagementFields address={[address, setAddress]} port={[port, setPort]} token={[token, setToken]} tokenLabel="API token of that daemon" />
        ) : (
          <p className="muted">Processors and memory default to what this host has.</p>
        )}
        <ErrorBox error={error} />
        <div className="actions">
          <button type="submit">{local ? 'Define' : 'Add'}</button>
          <a className="button" href="#/infrastructure/connections">
            Cancel
          </a>
        </div>
      </form>
    </section>
  );
}

export { describe, StateBadge };
