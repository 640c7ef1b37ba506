// The topology answer as positioned drawing nodes and edges: columns by kind, rows by id, so the
// same answer always gives the same picture. Edges whose ends are missing are left out.
export interface Vertex {
  id: string;
  kind: string;
  label: string;
  status: string;
  sub_kind?: string;
  detail?: string;
  note?: string;
  address?: string;
  mac?: string;
}

export interface Edge {
  from: string;
  to: string;
  kind: string;
  vlan?: number;
}

export interface Topology {
  vertices: Vertex[];
  edges: Edge[] | null;
}

export interface Placed {
  id: string;
  position: { x: number; y: number };
  vertex: Vertex;
}

export interface Line {
  id: string;
  source: string;
  target: string;
  label: string;
}

const kColumns = ['interface', 'node', 'network', 'execution-space', 'adapter'];
const kColumnWidth = 240;
const kRowHeight = 90;

export function layout(topology: Topology): { nodes: Placed[]; edges: Line[] } {
  const byColumn = new Map<number, Vertex[]>();
  for (const vertex of [...topology.vertices].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))) {
    const known = kColumns.indexOf(vertex.kind);
    const column = known >= 0 ? known : kColumns.length;
    byColumn.set(column, [...(byColumn.get(column) ?? []), vertex]);
  }
  const nodes: Placed[] = [];
  for (const [column, vertices] of [...byColumn.entries()].sort((a, b) => a[0] - b[0])) {
    vertices.forEach((vertex, row) => nodes.push({ id: vertex.id, position: { x: column * kColumnWidth, y: row * kRowHeight }, vertex }));
  }
  const ids = new Set(nodes.map((node) => node.id));
  const edges = (topology.edges ?? [])
    .filter((edge) => ids.has(edge.from) && ids.has(edge.to))
    .map((edge, index) => ({
      id: `${index}:${edge.from}->${edge.to}`,
      source: edge.from,
      target: edge.to,
      label: edge.vlan ? `${edge.kind} vlan ${edge.vlan}` : edge.kind,
    }));
  return { nodes, edges };
}
