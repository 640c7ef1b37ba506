// The screen view in Debian's chromium against a real VNC server: Xvfb painted with xsetroot,
// x11vnc on loopback, and a WebSocket relay like the daemon's. The view shows the root colour and
// passes keys to an X client. Environment: TORMEL_ARTIFACTS (where screenshots go),
// TORMEL_CHROMIUM (optional browser). Exits 77 when a tool is missing.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import {
  chromiumPath,
  Daemon,
  eventually,
  expect,
  findOnPath,
  freePort,
  kArtifacts as artifacts,
  kBin as bin,
  kPatience,
  kSizes,
  kSkip,
  launchOrSkip,
  localNode,
  openPage,
  runCases,
  s370Definition,
  skip,
} from './harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
// The root colour, and the same as the canvas reads it.
const kRoot = '#2a7f3c';
const kRootRgb = [0x2a, 0x7f, 0x3c];

const tools = Object.fromEntries(['Xvfb', 'x11vnc', 'xsetroot', 'xev', 'xwininfo'].map((name) => [name, findOnPath(name)]));
const python = [process.env.TORMEL_PYTHON, '/usr/bin/python3', findOnPath('python3')].find(
  (candidate) => candidate && spawnSync(candidate, ['-c', 'import websockets']).status === 0,
);
const browserPath = chromiumPath();
const missing = [...Object.entries(tools).filter(([, path]) => !path).map(([name]) => name)];
if (!python) missing.push('python3 with websockets');
if (!browserPath) missing.push('chromium');
if (missing.length > 0) {
  console.log(`missing ${missing.join(', ')}: skipped`);
  process.exit(kSkip);
}

const dir = mkdtempSync(join(tmpdir(), 'tormel-screen-'));
const children = [];
const output = [];

function start(name, command, args, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const record = { name, child, text: '' };
  const collect = (chunk) => {
    record.text += chunk.toString();
  };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  children.push(record);
  output.push(record);
  return record;
}

// A display no X server holds: its lock file and socket are both absent.
function freeDisplay() {
  for (let number = 90; number < 190; ++number) {
    if (!existsSync(`/tmp/.X${number}-lock`) && !existsSync(`/tmp/.X11-unix/X${number}`)) return number;
  }
  throw new Error('no free X display');
}

async function startX() {
  for (let tries = 0; tries < 5; ++tries) {
    const number = freeDisplay();
    // -noreset: else the server resets when xsetroot, its only client then, disconnects.
    const server = start('Xvfb', tools.Xvfb, [`:${number}`, '-screen', '0', '640x480x24', '-nolisten', 'tcp', '-noreset']);
    try {
      await eventually(() => existsSync(`/tmp/.X11-unix/X${number}`) || server.child.exitCode !== null, 'Xvfb did not start', kPatience / 2);
    } catch {
      server.child.kill('SIGKILL');
      continue;
    }
    // Another run took the display between the check and the start.
    if (server.child.exitCode === null) return `:${number}`;
  }
  throw new Error('Xvfb did not start on any display');
}

function serveStatic(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

let result;
let browser;
let pageServer;
try {
  const display = await startX();
  const painted = spawnSync(tools.xsetroot, ['-solid', kRoot], { env: { ...process.env, DISPLAY: display } });
  expect(painted.status === 0, `xsetroot failed: ${painted.stderr}`);
  const vncPort = await freePort();
  // -noshm: a killed x11vnc would leave its shared-memory segments on the machine for good.
  const vnc = start('x11vnc', tools.x11vnc, ['-display', display, '-localhost', '-shared', '-forever', '-nopw', '-noshm', '-rfbport', String(vncPort)]);
  await eventually(() => vnc.text.includes(`PORT=${vncPort}`) || vnc.child.exitCode !== null, 'x11vnc did not listen');
  expect(vnc.child.exitCode === null, `x11vnc ended:\n${vnc.text}`);
  const relay = start('relay', python, [join(here, 'screen-page', 'relay.py'), String(vncPort)]);
  const relayPort = Number(await eventually(() => /^\d+\n/.exec(relay.text)?.[0] ?? relay.child.exitCode !== null, 'the relay did not listen'));
  expect(relay.child.exitCode === null, `the relay ended:\n${relay.text}`);
  // Keys reach the X client under the pointer: no window manager runs, so focus follows it.
  const xev = start('xev', tools.xev, ['-geometry', '200x150+0+0', '-event', 'keyboard'], { DISPLAY: display });
  // xev's own output is buffered: ask the server for its window instead.
  const xevShown = () => spawnSync(tools.xwininfo, ['-name', 'Event Tester'], { env: { ...process.env, DISPLAY: display } }).status === 0;
  await eventually(() => xevShown() || xev.child.exitCode !== null, 'xev did not start');
  expect(xev.child.exitCode === null, `xev ended:\n${xev.text}`);

  const outDir = join(dir, 'page');
  await build({
    root: join(here, 'screen-page'),
    base: '/',
    logLevel: 'warn',
    configFile: false,
    plugins: [react()],
    build: { outDir, emptyOutDir: true, target: 'es2022' },
  });
  pageServer = await serveStatic(outDir);
  const pageAt = (path) => `http://127.0.0.1:${pageServer.address().port}/?ws=${encodeURIComponent(`ws://127.0.0.1:${relayPort}${path}`)}`;
  const pageUrl = pageAt('/');
  browser = await launchOrSkip();

  result = await runCases([
    ['the view shows the root colour at both sizes', () => rootColour(pageUrl)],
    ['a key typed in the view reaches an X client, and the view gives the keyboard back', () => keyReachesX(pageUrl, xev)],
    ['a session the server ends says so and reconnects on request', () => serverEnds(pageAt('/closing'))],
    ["a System/370 Execution Space's console tab hides the screen quietly", () => noScreen()],
  ]);
} finally {
  await browser?.close();
  pageServer?.close();
  for (const { child } of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
  if (!result || result.failed > 0) for (const { name, text } of output) console.log(`${name} output:\n${text}`);
  rmSync(dir, { recursive: true, force: true });
}
process.exit(result && result.failed === 0 ? 0 : 1);

async function connectedView(page) {
  await page.locator('.screen-canvas[data-state=connected] canvas').waitFor({ timeout: kPatience });
  return page.locator('.screen-canvas canvas');
}

// The colour of the framebuffer at x, y as the view drew it.
function pixelAt(page, x, y) {
  return page.locator('.screen-canvas canvas').evaluate((canvas, [px, py]) => Array.from(canvas.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)), [x, y]);
}

async function rootColour(url) {
  for (const size of kSizes) {
    const { context, page, problems } = await openPage(browser, size);
    try {
      await page.goto(url);
      const canvas = await connectedView(page);
      // Far from xev's window in the top left corner.
      let seen;
      const colour = await eventually(async () => {
        seen = await pixelAt(page, 500, 400);
        return seen.every((value, index) => Math.abs(value - kRootRgb[index]) <= 2) ? seen : undefined;
      }, `the root colour ${kRoot} did not show at ${size.name}`).catch((error) => {
        throw new Error(`${error.message}: the view shows rgb(${seen})`);
      });
      expect(colour.length === 3, 'no pixel read');
      // Scaled to fit: the canvas never overflows its box.
      const fits = await canvas.evaluate((element) => element.getBoundingClientRect().width <= element.parentElement.parentElement.getBoundingClientRect().width + 1);
      expect(fits, `the screen overflows its box at ${size.name}`);
      if (artifacts) {
        mkdirSync(artifacts, { recursive: true });
        await page.screenshot({ path: join(artifacts, `screen-${size.name}.png`), fullPage: true });
      }
      expect(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  }
}

async function keyReachesX(url, xev) {
  const { context, page } = await openPage(browser, kSizes[0]);
  try {
    await page.goto(url);
    const canvas = await connectedView(page);
    const box = await canvas.boundingBox();
    const width = await canvas.evaluate((element) => element.width);
    // Points at the middle of xev's window: the click moves the pointer there and focuses the view.
    const scale = box.width / width;
    await page.mouse.click(box.x + 100 * scale, box.y + 75 * scale);
    await page.keyboard.press('q');
    await eventually(() => /KeyPress event[\s\S]*?keysym 0x71, q\)/.test(xev.text), 'xev saw no KeyPress of q');
    // Released, the keyboard types into the page again.
    await page.getByRole('button', { name: 'Release keyboard' }).click();
    await page.keyboard.press('Tab');
    await page.keyboard.type('z');
    const typed = await page.getByLabel('after the view').inputValue();
    await new Promise((done) => setTimeout(done, 500));
    expect(typed === 'z', `the page's field got ${JSON.stringify(typed)} after the release`);
    expect(!/keysym 0x7a, z\)/.test(xev.text), 'a key typed after the release reached the screen');
  } finally {
    await context.close();
  }
}

async function serverEnds(url) {
  const { context, page } = await openPage(browser, kSizes[0]);
  try {
    await page.goto(url);
    await connectedView(page);
    await page.locator('.screen-canvas[data-state=ended]').waitFor({ timeout: kPatience });
    const said = await page.getByRole('status').textContent();
    expect(/The screen session (ended|was lost|was closed)/.test(said ?? ''), `the view said ${JSON.stringify(said)}`);
    await page.getByRole('button', { name: 'Reconnect' }).click();
    await connectedView(page);
  } finally {
    await context.close();
  }
}

// Neither built-in architecture has a screen: the daemon's 409 hides the panel without a word.
async function noScreen() {
  if (!existsSync(join(bin, 'tormeld'))) skip(`no tormeld in ${bin}`);
  const daemon = new Daemon(bin);
  try {
    await daemon.start();
    const local = await localNode(daemon);
    const created = await daemon.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, s370Definition('no-screen'));
    expect(created.status === 201, `creation answered ${created.status}: ${JSON.stringify(created.body)}`);
    const { context, page, problems } = await openPage(browser, kSizes[0]);
    try {
      const answered = page.waitForResponse((response) => response.url().endsWith(`/execution-spaces/${created.body.id}/screen/attach`));
      await page.goto(`${daemon.url}/#/execution-spaces/${created.body.id}/console`);
      const answer = await answered;
      expect(answer.status() === 409, `the screen probe answered ${answer.status()}`);
      expect(/has no screen/.test(await answer.text()), 'the probe\'s refusal does not say there is no screen');
      await page.getByRole('heading', { name: 'Consoles' }).waitFor();
      expect((await page.getByRole('heading', { name: 'Screen', exact: true }).count()) === 0, 'a Screen panel shows');
      expect((await page.locator('.screen-canvas').count()) === 0, 'a screen view shows');
      expect(problems.length === 0, problems.join('; '));
    } finally {
      await context.close();
    }
  } finally {
    await daemon.stop();
    daemon.cleanup();
  }
}
