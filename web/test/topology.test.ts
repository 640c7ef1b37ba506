import { describe, expect, it } from 'vitest';
import { layout, type Topology } from '../src/topology';

const kTopology: Topology = {
  vertices: [
    { id: 'n', kind: 'node', label: 'host', status: 'up' },
    { id: 'n/network/lan0', kind: 'network', label: 'lan0', status: 'up' },
    { id: 'n/network/lan1', kind: 'network', label: 'lan1', status: 'up' },
    { id: 'n/execution-space/a', kind: 'execution-space', label: 'a', status: 'down' },
    { id: 'n/adapter/a/nic0', kind: 'adapter', label: 'nic0', status: 'down', mac: '52:54:00:00:00:01' },
    { id: 'n/interface/eth0', kind: 'interface', label: 'eth0', status: 'up' },
  ],
  edges: [
    { from: 'n', to: 'n/interface/eth0', kind: 'port' },
    { from: 'n', to: 'n/network/lan0', kind: 'carries' },
    { from: 'n', to: 'n/network/lan1', kind: 'carries' },
    { from: 'n', to: 'n/execution-space/a', kind: 'runs' },
    { from: 'n/execution-space/a', to: 'n/adapter/a/nic0', kind: 'has' },
    { from: 'n/adapter/a/nic0', to: 'n/network/lan0', kind: 'attached', vlan: 12 },
    // A configured bridge the host lacks.
    { from: 'n/network/lan1', to: 'n/interface/br9', kind: 'carries' },
  ],
};

describe('the topology drawing', () => {
  it('draws every vertex and only the edges with both ends', () => {
    const { nodes, edges } = layout(kTopology);
    expect(nodes.map((node) => node.id).sort()).toEqual(kTopology.vertices.map((vertex) => vertex.id).sort());
    const ids = new Set(nodes.map((node) => node.id));
    for (const edge of edges) {
      expect(ids.has(edge.source) && ids.has(edge.target)).toBe(true);
    }
    expect(edges).toHaveLength(6);
    expect(edges.find((edge) => edge.source === 'n/adapter/a/nic0')?.label).toBe('attached vlan 12');
  });

  it('lays the same answer out alike, whatever the order of its lists', () => {
    const again = layout({ vertices: [...kTopology.vertices].reverse(), edges: kTopology.edges });
    const first = layout(kTopology);
    const positions = (result: ReturnType<typeof layout>) => Object.fromEntries(result.nodes.map((node) => [node.id, node.position]));
    expect(positions(again)).toEqual(positions(first));
    const distinct = new Set(first.nodes.map((node) => `${node.position.x},${node.position.y}`));
    expect(distinct.size).toBe(first.nodes.length);
  });

  it('draws no edge through a vertex between its ends', () => {
    // A bridge with eth0 between it and its port in the same column.
    const { nodes, edges } = layout({
      vertices: [
        ...kTopology.vertices,
        { id: 'n/interface/br0', kind: 'interface', label: 'br0', status: 'up' },
        { id: 'n/interface/eth1', kind: 'interface', label: 'eth1', status: 'up' },
      ],
      edges: [...(kTopology.edges ?? []), { from: 'n/interface/br0', to: 'n/interface/eth1', kind: 'port' }],
    });
    expect(edges.filter((edge) => edge.route === 'step')).toHaveLength(1);
    const at = new Map(nodes.map((node) => [node.id, node.position]));
    for (const edge of edges) {
      const from = at.get(edge.source)!;
      const to = at.get(edge.target)!;
      // Each end on the side that faces the other; within a column, around the vertices between.
      if (from.x !== to.x) {
        expect([edge.sourceSide, edge.targetSide]).toEqual(from.x < to.x ? ['right', 'left'] : ['left', 'right']);
        // Only the Node's edges may pass a column, and they go beneath it.
        expect(edge.route).toBe(edge.source === 'n' ? 'bus' : 'curve');
        if (edge.route === 'curve') expect(Math.abs(from.x - to.x)).toBeLessThanOrEqual(2 * 240);
      } else {
        expect(edge.route).toBe('step');
      }
    }
    // Edges between the columns either side of the Node's pass above it.
    const node = at.get('n')!;
    for (const other of nodes) if (other.id !== 'n') expect(other.position.y).toBeLessThan(node.y);
  });

  it('takes an answer without edges', () => {
    expect(layout({ vertices: [{ id: 'n', kind: 'node', label: 'h', status: 'up' }], edges: null }).edges).toEqual([]);
  });
});
