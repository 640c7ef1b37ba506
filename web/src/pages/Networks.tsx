import { useEffect, useState } from 'react';
import { api, ApiError, nodePath } from '../api';
import { useInfrastructure, type NodeRecord } from '../data';
import { kLocalNode, routeHref } from '../router';
import { ErrorBox, ListTable, Loading, StateBadge, useFormAction, usePoll } from '../ui/common';

export interface Attachment {
  execution_space_id: string;
  execution_space_name: string;
  interface_id: string;
  active?: boolean;
}

export interface NetworkView {
  uuid: string;
  id: string;
  name: string;
  description?: string;
  type: 'external' | 'internal';
  node_id: string;
  kind?: string;
  bridge?: string;
  host_interface?: string;
  mtu?: number;
  attachments?: Attachment[] | null;
  status?: string;
  status_detail?: string;
}

// Why a network cannot go.
export function networkFailure(error: unknown): unknown {
  if (error instanceof ApiError && error.code === 'network_in_use') {
    return new ApiError(409, error.code, `Execution Spaces are attached to it: ${error.message}`, error.problems);
  }
  return error;
}

// The networks of a Node with their attachments and status; internal ones can be started and stopped.
export function NodeNetworkList({ node, focus }: { node: NodeRecord; focus?: string }) {
  const networks = usePoll((signal) => api.get<{ networks: NetworkView[] }>('/api/v1/networks', { signal }), 15000, []);
  const [message, setMessage] = useState<{ error?: unknown; text?: string }>({});
  const mine = (networks.data?.networks ?? []).filter((network) => network.node_id === node.id);
  const act = async (network: NetworkView, what: 'start' | 'stop' | 'delete') => {
    setMessage({});
    try {
      if (what === 'delete') await api.del(`/api/v1/networks/${encodeURIComponent(network.uuid)}`);
      else await api.post(nodePath(node, `/internal-networks/${encodeURIComponent(network.name)}/${what}`));
      setMessage({ text: `${network.name}: ${what === 'delete' ? 'removed' : what === 'start' ? 'started' : 'stopped'}` });
      networks.reload();
    } catch (error) {
      setMessage({ error: networkFailure(error) });
    }
  };
  return (
    <>
      <ErrorBox error={networks.error} onRetry={networks.reload} />
      <ErrorBox error={message.error} />
      {message.text ? <p role="status">{message.text}</p> : null}
      {!networks.data && !networks.error ? <Loading /> : null}
      {networks.data && mine.length === 0 ? <p className="muted">No networks on this Node.</p> : null}
      {mine.length ? (
        <ListTable headings={['Name', 'Type', 'Status', 'Attached', '']}>
          {mine.map((network) => (
            <tr key={network.uuid} className={focus && (focus === network.name || focus === network.uuid) ? 'focus' : undefined}>
              <td>{network.name}</td>
              <td>
                {network.type}
                {network.kind ? ` ${network.kind}` : ''}
                {network.bridge ? ` on ${network.bridge}` : network.host_interface ? ` on ${network.host_interface}` : ''}
              </td>
              <td>
                <StateBadge state={network.status} />
                {network.status_detail ? <span className="muted"> {network.status_detail}</span> : null}
              </td>
              <td>{(network.attachments ?? []).map((item) => `${item.execution_space_name} (${item.interface_id})`).join(', ') || '–'}</td>
              <td>
                <div className="actions">
                  <a className="button" href={routeHref({ page: 'edit-network', uuid: network.uuid })}>
                    Change
                  </a>
                  {network.type === 'internal' && node.kind !== 'remote' ? (
                    <>
                      <button type="button" onClick={() => void act(network, 'start')}>
                        Start
                      </button>
                      <button type="button" onClick={() => void act(network, 'stop')}>
                        Stop
                      </button>
                    </>
                  ) : null}
                  <button type="button" className="danger" onClick={() => void act(network, 'delete')}>
                    Remove {network.name}
                  </button>
                </div>
              </td>
            </tr>
          ))}
        </ListTable>
      ) : null}
    </>
  );
}

export function NetworkEditor({ nodeId, uuid }: { nodeId?: string; uuid?: string }) {
  const { resolveNode } = useInfrastructure();
  const [stored, setStored] = useState<NetworkView>();
  const [form, setForm] = useState({ type: 'internal', name: '', description: '', kind: 'bridge', bridge: '', host_interface: '', mtu: '' });
  const { error, setError, submit } = useFormAction(async () => {
    const common: Record<string, unknown> = { name: form.name, description: form.description };
    if (form.type === 'external') Object.assign(common, { kind: form.kind, bridge: form.bridge, host_interface: form.host_interface });
    else if (form.mtu !== '') common.mtu = Number(form.mtu);
    if (uuid) await api.patch(`/api/v1/networks/${encodeURIComponent(uuid)}`, common);
    else if (node) await api.post(nodePath(node, '/networks'), { type: form.type, ...common });
    back();
  });
  useEffect(() => {
    if (!uuid) return;
    api.get<NetworkView>(`/api/v1/networks/${encodeURIComponent(uuid)}`).then((network) => {
      setStored(network);
      setForm({
        type: network.type,
        name: network.name,
        description: network.description ?? '',
        kind: network.kind ?? 'bridge',
        bridge: network.bridge ?? '',
        host_interface: network.host_interface ?? '',
        mtu: network.mtu ? String(network.mtu) : '',
      });
    }, setError);
  }, [uuid]);
  const node = resolveNode(stored?.node_id ?? nodeId ?? kLocalNode);
  const back = () => {
    window.location.hash = routeHref({ page: 'node', id: node?.id ?? kLocalNode, tab: 'network' });
  };
  if (uuid && !stored && !error) return <Loading />;
  const set = (key: keyof typeof form) => (event: { target: { value: string } }) => setForm((old) => ({ ...old, [key]: event.target.value }));
  return (
    <section>
      <h1>{uuid ? `Change network ${stored?.name ?? ''}` : 'New network'}</h1>
      <form className="card" onSubmit={submit} onKeyDown={(event) => event.key === 'Escape' && back()} aria-label="network">
        {!uuid ? (
          <label>
            Type
            <select value={form.type} onChange={set('type')}>
              <option value="internal">internal (a switch of this Node)</option>
              <option value="external">external (a host bridge or the engine's own network)</option>
            </select>
          </label>
        ) : null}
        <label>
          Name
          <input value={form.name} onChange={set('name')} autoFocus />
        </label>
        <label>
          Description
          <input value={form.description} onChange={set('description')} />
        </label>
        {form.type === 'external' ? (
          <>
            <label>
              Kind
              <select value={form.kind} onChange={set('kind')}>
                <option value="bridge">bridge</option>
                <option value="user">user</option>
              </select>
            </label>
            <label>
              Bridge
              <input value={form.bridge} onChange={set('bridge')} />
            </label>
            <label>
              Host interface
              <input value={form.host_interface} onChange={set('host_interface')} />
            </label>
          </>
        ) : (
          <label>
            MTU (empty: the default)
            <input inputMode="numeric" value={form.mtu} onChange={set('mtu')} />
          </label>
        )}
        <ErrorBox error={error} />
        <div className="actions">
          <button type="submit">{uuid ? 'Save' : 'Create'}</button>
          <button type="button" onClick={back}>
            Cancel
          </button>
        </div>
      </form>
    </section>
  );
}
