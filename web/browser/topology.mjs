// The network drawing of a Node with two networks, one of them on a bridge of its own, and an
// Execution Space with an adapter on each, in Debian's
// chromium against a real tormeld. Everything runs in a network namespace of the test's own
// (`unshare --net --mount`), which goes with the last of its processes however the test ends. Needs root
// and iproute2; exits 77 without them or without a browser. Environment: TORMEL_BIN,
// TORMEL_ARTIFACTS, TORMEL_CHROMIUM (optional browser).
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromiumPath, Daemon, expect, findOnPath, kArtifacts as artifacts, kBin as bin, kSizes, kSkip, launchOrSkip, localNode, openPage, runAndExit, runCases } from './harness.mjs';

const unshare = findOnPath('unshare') ?? '/usr/bin/unshare';
const ip = findOnPath('ip') ?? '/usr/sbin/ip';
const browserPath = chromiumPath();
const missing = [];
if (process.getuid?.() !== 0) missing.push('root');
for (const tool of [unshare, ip]) if (spawnSync(tool, ['-V']).error) missing.push(tool);
if (!browserPath) missing.push('chromium');
if (missing.length > 0) {
  console.log(`needs ${missing.join(', ')}: skipped`);
  process.exit(kSkip);
}

if (!process.env.TORMEL_IN_NETNS) {
  // Into a fresh network namespace: this same script again. A private mount namespace too, for a
  // /sys that shows this network namespace's interfaces rather than the machine's.
  const script = 'mount -t sysfs sysfs /sys && exec "$0" "$1"';
  const inside = spawnSync(unshare, ['--net', '--mount', '--', '/bin/sh', '-c', script, process.execPath, fileURLToPath(import.meta.url)], {
    stdio: 'inherit',
    env: { ...process.env, TORMEL_IN_NETNS: '1' },
  });
  if (inside.error) throw inside.error;
  process.exit(inside.status ?? 1);
}

function run(...args) {
  const done = spawnSync(ip, args, { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`ip ${args.join(' ')}: ${done.stderr}`);
}

// A last look that this is not the machine's own network: it would have more than loopback.
const links = spawnSync(ip, ['-o', 'link', 'show'], { encoding: 'utf8' }).stdout.trim().split('\n');
expect(links.length === 1 && / lo: /.test(links[0]), `not in a fresh network namespace:\n${links.join('\n')}`);
run('link', 'set', 'lo', 'up');
// Kinds every kernel here has: a veth pair, one end of it a port of a bridge.
run('link', 'add', 'web-uplink', 'type', 'veth', 'peer', 'name', 'web-peer');
run('link', 'add', 'br-web', 'type', 'bridge');
run('link', 'set', 'web-uplink', 'master', 'br-web');
for (const name of ['web-uplink', 'web-peer', 'br-web']) run('link', 'set', name, 'up');

const browser = await launchOrSkip();
const daemon = new Daemon(bin);
await runAndExit(browser, [daemon], async () => {
  await twoNetworks(daemon);
  return runCases([
    ['the drawing shows every vertex and edge, alike each time, its chunk loaded only when it opens', () => drawing(daemon)],
    ['the drawing at both sizes', () => sizes(daemon)],
  ]);
});

async function twoNetworks(target) {
  const local = await localNode(target);
  for (const network of [
    { type: 'external', name: 'lan', kind: 'bridge', bridge: 'br-web' },
    { type: 'internal', name: 'lab' },
  ]) {
    const created = await target.api('POST', `/api/v1/nodes/${local.id}/networks`, network);
    expect(created.status === 201 || created.status === 200, `network ${network.name} answered ${created.status}: ${JSON.stringify(created.body)}`);
  }
  // An Execution Space with an adapter on each, one of them tagged.
  const space = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, {
    name: 'guest',
    execution_space_id: 0,
    architecture: 's390x',
    machine_version: 'tormel-ccw-0.1',
    accelerator: 'tcg',
    vcpus: 1,
    memory_initial_bytes: 512 * 1048576,
    devices: [],
    networks: [
      { id: 'osa0', name: 'front', scope: 'external', network: 'lan', adapter: 'osa', devno: 'fe.0.0600', vlan: 10 },
      { id: 'osa1', name: 'back', scope: 'internal', network: 'lab', adapter: 'osa', devno: 'fe.0.0700' },
    ],
  });
  expect(space.status === 201, `the Execution Space answered ${space.status}: ${JSON.stringify(space.body)}`);
  return local;
}

// The edges that run across a vertex other than their two ends, or along its border and over its
// handles, which reads as a path through it.
function crossed(dialog) {
  return dialog.locator('.react-flow').evaluate((flow) => {
    const boxes = Array.from(flow.querySelectorAll('.react-flow__node'), (node) => ({ id: node.getAttribute('data-id'), box: node.getBoundingClientRect() }));
    const found = [];
    for (const edge of flow.querySelectorAll('.react-flow__edge')) {
      const path = edge.querySelector('path.react-flow__edge-path');
      const [source, target] = (edge.getAttribute('data-id') ?? '').replace(/^\d+:/, '').split('->');
      const matrix = path.getScreenCTM();
      const length = path.getTotalLength();
      for (let step = 0; step <= 100; step++) {
        const local = path.getPointAtLength((length * step) / 100);
        const x = matrix.a * local.x + matrix.c * local.y + matrix.e;
        const y = matrix.b * local.x + matrix.d * local.y + matrix.f;
        const hit = boxes.find(({ id, box }) => id !== source && id !== target && x >= box.left - 4 && x <= box.right + 4 && y >= box.top - 4 && y <= box.bottom + 4);
        if (hit) {
          found.push(`${source} -> ${target} crosses ${hit.id}`);
          break;
        }
      }
    }
    return found;
  });
}

// Where each vertex stands, by its id.
function positions(dialog) {
  return dialog.locator('.react-flow__node').evaluateAll((nodes) =>
    Object.fromEntries(nodes.map((node) => [node.getAttribute('data-id'), node.style.transform])),
  );
}

// The drawing against the very answer it was made from.
function check(answer) {
  const ids = new Set(answer.vertices.map((vertex) => vertex.id));
  for (const expected of ['interface/br-web', 'interface/web-uplink', 'network/lan', 'network/lab']) {
    expect([...ids].some((id) => id.endsWith(`/${expected}`)), `the daemon's answer has no ${expected}: ${JSON.stringify(answer)}`);
  }
  const kinds = answer.vertices.map((vertex) => vertex.kind);
  expect(kinds.filter((kind) => kind === 'adapter').length === 2 && kinds.includes('execution-space'), `the daemon's answer lacks the Execution Space or its adapters: ${kinds.join(', ')}`);
  const edges = answer.edges ?? [];
  expect(edges.every((edge) => ids.has(edge.from) && ids.has(edge.to)), 'the answer has an edge without its ends');
  const carries = edges.find((edge) => edge.kind === 'carries' && edge.from.endsWith('/network/lan'));
  expect(carries?.to.endsWith('/interface/br-web'), `lan is not carried by br-web: ${JSON.stringify(edges)}`);
  const port = edges.find((edge) => edge.kind === 'port' && edge.to.endsWith('/interface/web-uplink'));
  expect(port?.from.endsWith('/interface/br-web'), `web-uplink is not a port of br-web: ${JSON.stringify(edges)}`);
  return edges;
}

async function drawing(target) {
  const { context, page, problems, shot, settle } = await openPage(browser, kSizes[0], artifacts);
  const chunks = [];
  page.on('request', (request) => {
    if (/NetworkTopologyDialog-[^/]*\.(js|css)$/.test(request.url())) chunks.push(new URL(request.url()).pathname);
  });
  try {
    await page.goto(`${target.url}/#/nodes/@local/network`);
    const open = page.getByRole('button', { name: 'Show the network drawing' });
    await open.waitFor();
    await settle();
    expect(chunks.length === 0, `loaded before the drawing was asked for: ${chunks.join(', ')}`);
    const seen = [];
    for (let time = 0; time < 2; time++) {
      const answered = page.waitForResponse((response) => response.url().endsWith('/network-topology'));
      await open.click();
      const answer = await (await answered).json();
      const edges = check(answer);
      const dialog = page.getByRole('dialog');
      await dialog.locator('.react-flow__node').first().waitFor();
      await settle();
      expect(chunks.some((chunk) => chunk.endsWith('.js')) && chunks.some((chunk) => chunk.endsWith('.css')), `chunks loaded: ${chunks.join(', ')}`);
      // Every vertex of the answer is drawn with what it says of itself, and every edge.
      for (const vertex of answer.vertices) {
        const drawn = dialog.locator(`[data-vertex="${vertex.id}"]`);
        expect((await drawn.count()) === 1, `vertex ${vertex.id} is drawn ${await drawn.count()} times`);
        const text = await drawn.textContent();
        for (const part of [vertex.label, vertex.kind, vertex.status, vertex.note, vertex.address].filter(Boolean)) {
          expect(text.includes(part), `vertex ${vertex.id} shows "${text}", without "${part}"`);
        }
      }
      expect((await dialog.locator('.react-flow__edge').count()) === edges.length, `${await dialog.locator('.react-flow__edge').count()} edges drawn of ${edges.length}`);
      const labels = await dialog.locator('.react-flow__edge-text').allTextContents();
      for (const edge of edges) {
        const label = edge.vlan ? `${edge.kind} vlan ${edge.vlan}` : edge.kind;
        expect(labels.includes(label), `no edge labelled ${label}: ${labels.join(', ')}`);
      }
      expect(Object.keys(await positions(dialog)).length === answer.vertices.length, 'not every vertex is placed');
      const crossings = await crossed(dialog);
      expect(crossings.length === 0, `edges drawn across other vertices, as if they went through them:\n${crossings.join('\n')}`);
      seen.push(await positions(dialog));
      if (time === 0) await shot('topology');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    expect(JSON.stringify(seen[0]) === JSON.stringify(seen[1]), `the same answer was laid out differently:\n${JSON.stringify(seen[0])}\n${JSON.stringify(seen[1])}`);
    // Each chunk once: the second opening took them from the first.
    expect(new Set(chunks).size === 2, `chunks: ${chunks.join(', ')}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function sizes(target) {
  const { context, page, shot, problems } = await openPage(browser, kSizes[1], artifacts);
  try {
    await page.goto(`${target.url}/#/nodes/@local/network`);
    await page.getByRole('button', { name: 'Show the network drawing' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('.react-flow__node').first().waitFor();
    await shot('topology');
    const box = await dialog.boundingBox();
    expect(box && box.x >= 0 && box.x + box.width <= kSizes[1].width, `the dialog does not fit ${kSizes[1].width} px: ${JSON.stringify(box)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}
