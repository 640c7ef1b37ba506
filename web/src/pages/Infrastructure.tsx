import { useState } from 'react';
import { api, describe, nodePath } from '../api';
import { useInfrastructure, type NodeRecord } from '../data';
import { currentState, ExecutionSpaceLinks, LifecycleActions, useNodeExecutionSpaces } from '../executionSpaces';
import { kInfrastructureTabs, type InfrastructureTab } from '../router';
import { Dialog, ErrorBox, Fields, ListTable, Loading, StateBadge, Tabs, useFormAction } from '../ui/common';

export function InfrastructurePage({ tab }: { tab: InfrastructureTab }) {
  const { nodes, nodesError, reloadNodes } = useInfrastructure();
  return (
    <section>
      <h1>Infrastructure</h1>
      <Tabs tabs={kInfrastructureTabs} current={tab} label="infrastructure views" hrefOf={(item) => (item === 'overview' ? '#/infrastructure' : `#/infrastructure/${item}`)} />
      <ErrorBox error={nodesError} onRetry={reloadNodes} />
      {tab === 'overview' ? nodes.map((node) => <NodeExecutionSpaces key={node.id} node={node} />) : null}
      {tab === 'map' ? <Map nodes={nodes} /> : null}
      {tab === 'connections' ? <Connections nodes={nodes} reload={reloadNodes} /> : null}
      {nodes.length === 0 && !nodesError ? (
        <p>
          No Node is registered. <a href="#/nodes/define">Define this host as the local Node</a> or <a href="#/nodes/add">add a Node</a>.
        </p>
      ) : null}
    </section>
  );
}

export function NodeExecutionSpaces({ node }: { node: NodeRecord }) {
  const { states } = useInfrastructure();
  const { items, error, readAt, reload } = useNodeExecutionSpaces(node);
  return (
    <section className="card" aria-label={`Execution Spaces of ${node.name}`}>
      <header className="card-head">
        <h2>
          <a href={`#/nodes/${encodeURIComponent(node.id)}/overview`}>{node.name}</a> <span className="muted">{node.kind}</span>
        </h2>
        <a className="button" href={`#/create/${encodeURIComponent(node.id)}`}>
          New Execution Space
        </a>
      </header>
      <ErrorBox error={error} onRetry={reload} />
      {items === undefined && !error ? <Loading /> : null}
      {items && items.length === 0 ? <p className="muted">No Execution Spaces on this Node.</p> : null}
      {items && items.length > 0 ? (
        <ListTable headings={['Name', 'No.', 'Architecture', 'State', 'Desired', 'Actions']}>
          {items.map((item) => {
            const state = currentState(item, states[item.definition.id], readAt);
            return (
              <tr key={item.definition.id} data-execution-space={item.definition.id}>
                <td>
                  <a href={`#/execution-spaces/${encodeURIComponent(item.definition.id)}`}>{item.definition.name}</a>
                </td>
                <td>{item.definition.execution_space_id}</td>
                <td>{item.definition.architecture || 's390x'}</td>
                <td>
                  <StateBadge state={state.observed} />
                </td>
                <td>{state.desired ?? '–'}</td>
                <td>
                  <LifecycleActions compact node={node} id={item.definition.id} name={item.definition.name} observed={state.observed} onChanged={reload} />
                </td>
              </tr>
            );
          })}
        </ListTable>
      ) : null}
    </section>
  );
}

function Map({ nodes }: { nodes: NodeRecord[] }) {
  return (
    <ul className="map">
      {nodes.map((node) => (
        <li key={node.id}>
          <a href={`#/nodes/${encodeURIComponent(node.id)}/overview`}>{node.name}</a> <StateBadge state={node.connection_status || node.state} />
          <ExecutionSpaceLinks node={node} showError />
        </li>
      ))}
    </ul>
  );
}


function Connections({ nodes, reload }: { nodes: NodeRecord[]; reload: () => void }) {
  const [probe, setProbe] = useState<{ node: string; result?: unknown; error?: unknown }>();
  const [discovering, setDiscovering] = useState(false);
  const test = async (node: NodeRecord) => {
    setProbe({ node: node.name });
    try {
      const result = await api.post(nodePath({ id: node.id }, '/test-connection'));
      setProbe({ node: node.name, result });
      reload();
    } catch (error) {
      setProbe({ node: node.name, error });
    }
  };
  return (
    <section>
      <div className="actions">
        <a className="button" href="#/nodes/add">
          Add a Node
        </a>
        <a className="button" href="#/nodes/define">
          Define the local Node
        </a>
        <button type="button" onClick={() => setDiscovering(true)}>
          Discover a Node
        </button>
      </div>
      <ListTable headings={['Name', 'Kind', 'Address', 'Connection', 'Last error', '']}>
        {nodes.map((node) => (
          <tr key={node.id}>
            <td>
              <a href={`#/nodes/${encodeURIComponent(node.id)}/overview`}>{node.name}</a>
            </td>
            <td>{node.kind}</td>
            <td>{node.management_address ? `${node.management_address}:${node.management_port ?? ''}` : node.hostname ?? '–'}</td>
            <td>
              <StateBadge state={node.connection_status || node.health} />
            </td>
            <td>{node.last_error || '–'}</td>
            <td>
              <button type="button" onClick={() => void test(node)}>
                Test connection
              </button>
            </td>
          </tr>
        ))}
      </ListTable>
      {probe ? (
        <div className="card" role="status" aria-label="connection test">
          <h3>Connection test of {probe.node}</h3>
          {probe.error ? <ErrorBox error={probe.error} /> : probe.result ? <Fields record={probe.result} skip={['node']} /> : <Loading />}
        </div>
      ) : null}
      {discovering ? <DiscoverDialog onClose={() => setDiscovering(false)} /> : null}
    </section>
  );
}

function DiscoverDialog({ onClose }: { onClose: () => void }) {
  const [address, setAddress] = useState('');
  const [port, setPort] = useState('8676');
  const [token, setToken] = useState('');
  const [result, setResult] = useState<unknown>();
  const { error, submit } = useFormAction(async () => {
    setResult(undefined);
    setResult(
      await api.post('/api/v1/nodes/discover', {
        kind: 'remote',
        management_address: address,
        management_port: Number(port) || 0,
        management_token: token,
      }),
    );
  });
  return (
    <Dialog title="Discover a Node" onClose={onClose}>
      <form onSubmit={submit}>
        <label>
          Management address
          <input value={address} onChange={(event) => setAddress(event.target.value)} />
        </label>
        <label>
          Port
          <input inputMode="numeric" value={port} onChange={(event) => setPort(event.target.value)} />
        </label>
        <label>
          API token
          <input type="password" autoComplete="off" value={token} onChange={(event) => setToken(event.target.value)} />
        </label>
        <ErrorBox error={error} />
        {result ? <Fields record={result} /> : null}
        <div className="actions">
          <button type="submit">Discover</button>
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export { describe };
