// What the browser tests share: a real tormeld on a free loopback port over a temporary state
// directory, Debian's chromium driven by playwright-core, screenshots kept for a person to look at.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const kSkip = 77;

// The build's programs and where screenshots go, as the ctest entries pass them.
export const kBin = resolve(process.env.TORMEL_BIN ?? '../build/bin');
export const kArtifacts = process.env.TORMEL_ARTIFACTS ? resolve(process.env.TORMEL_ARTIFACTS) : undefined;

export function findOnPath(name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return undefined;
}

// The browser: TORMEL_CHROMIUM, else chromium on PATH. It is never downloaded.
export function chromiumPath() {
  return process.env.TORMEL_CHROMIUM || findOnPath('chromium') || findOnPath('chromium-browser');
}

// Launches the browser, or ends the script as skipped when there is none. `args` go after
// --disable-gpu: --no-first-run on the machine's own file systems, --disable-dev-shm-usage inside a
// private mount namespace whose /dev/shm is read-only.
export async function launchOrSkip(args = ['--no-first-run']) {
  const executablePath = chromiumPath();
  if (!executablePath) {
    console.log('no chromium on PATH and no TORMEL_CHROMIUM: skipped');
    process.exit(kSkip);
  }
  return chromium.launch({ executablePath, args: ['--disable-gpu', ...args] });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Daemons still running when this process ends, however it ends, are killed with it.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => process.exit(1));
}

export class Daemon {
  constructor(bin, flags = []) {
    this.bin = bin;
    this.flags = flags;
    this.dir = mkdtempSync(join(tmpdir(), 'tormel-web-'));
    this.state = join(this.dir, 'state');
    this.output = '';
  }

  // The engines run behind wrappers in a directory of the test's, as the daemon finds the System/370
  // engine beside the one it is given.
  writeEngines() {
    const engines = join(this.dir, 'engines');
    mkdirSync(engines, { recursive: true });
    for (const name of ['tormel-system-s390x', 'tormel-system-s370x']) {
      writeFileSync(join(engines, name), `#!/bin/sh\nexec "${join(this.bin, name)}" "$@"\n`, { mode: 0o755 });
    }
    return join(engines, 'tormel-system-s390x');
  }

  async start() {
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}`;
    const engine = this.writeEngines();
    const args = ['-listen', `127.0.0.1:${this.port}`, '-state-dir', this.state, '-tormel', engine, ...this.flags];
    this.child = spawn(join(this.bin, 'tormeld'), args, {
      env: { ...process.env, LANG: 'C', HOME: this.dir },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const collect = (chunk) => {
      this.output += chunk.toString();
    };
    this.child.stdout.on('data', collect);
    this.child.stderr.on('data', collect);
    running.add(this.child);
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => {
        running.delete(this.child);
        resolve({ code, signal });
      }),
    );
    const deadline = Date.now() + 30000;
    while (!this.output.includes('msg="tormel api listening"')) {
      if (this.child.exitCode !== null) throw new Error(`tormeld ended:\n${this.output}`);
      if (Date.now() > deadline) throw new Error(`tormeld did not listen:\n${this.output}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Engines outlive their daemon by design; a test's must not, whichever way it ended.
  async stopEngines() {
    try {
      const nodes = await this.api('GET', '/api/v1/nodes');
      for (const node of nodes.body?.nodes ?? []) {
        const spaces = await this.api('GET', `/api/v1/nodes/${node.id}/execution-spaces`);
        for (const space of spaces.body?.execution_spaces ?? []) {
          await this.api('POST', `/api/v1/execution-spaces/${space.id}/force-stop`, { force: true });
        }
      }
    } catch {
      // A daemon that no longer answers has nothing left to stop through.
    }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    await this.stopEngines();
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }

  async api(method, path, body) {
    const response = await fetch(this.url + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let json;
    try {
      json = text ? JSON.parse(text) : undefined;
    } catch {
      json = text;
    }
    return { status: response.status, body: json };
  }

  cleanup() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// A small plain CKD image (3390 device type, 2 heads of 512-byte tracks): a track header, the
// record 0 and one data record per track, then the end-of-track mark.
export function ckdImage(tracks = 8, heads = 2, trackSize = 512) {
  const header = Buffer.alloc(512);
  header.write('CKD_P370', 0, 'latin1');
  header.writeUInt32LE(heads, 8);
  header.writeUInt32LE(trackSize, 12);
  header[16] = 0x90;
  header.write('VOL001', 20, 'latin1');
  const parts = [header];
  for (let number = 0; number < tracks; number++) {
    const address = Buffer.alloc(4);
    address.writeUInt16BE(Math.floor(number / heads), 0);
    address.writeUInt16BE(number % heads, 2);
    const records = [Buffer.alloc(8), Buffer.from(`track ${number}`, 'latin1')];
    const track = Buffer.alloc(trackSize);
    let at = 0;
    track[at++] = 0;
    address.copy(track, at);
    at += 4;
    records.forEach((data, record) => {
      address.copy(track, at);
      track[at + 4] = record;
      track[at + 5] = 0;
      track.writeUInt16BE(data.length, at + 6);
      data.copy(track, at + 8);
      at += 8 + data.length;
    });
    track.fill(0xff, at, at + 8);
    parts.push(track);
  }
  return Buffer.concat(parts);
}

export class SkipCase extends Error {}

export function skip(reason) {
  throw new SkipCase(reason);
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Waits until `probe` gives a true value, or fails with `message`. Long enough for a heavily
// loaded machine; only failing tests ever wait it out.
export const kPatience = 60000;
export async function eventually(probe, message, timeout = kPatience) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${message} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export const kSizes = [
  { name: 'wide', width: 1280, height: 800 },
  { name: 'narrow', width: 390, height: 844 },
];

// Opens a page that records CSP violations and failed requests of the daemon's files.
export async function openPage(browser, size, artifacts) {
  const context = await browser.newContext({ viewport: { width: size.width, height: size.height } });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) problems.push(`csp: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('response', (response) => {
    const url = new URL(response.url());
    if (!url.pathname.startsWith('/api/') && response.status() >= 400) problems.push(`${response.status()} ${url.pathname}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`Content Security Policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  // The event stream stays open for as long as the page does, so the network is never idle:
  // settled means no other request in flight for half a second.
  const inflight = new Set();
  const longLived = (request) => new URL(request.url()).pathname === '/api/v1/events';
  page.on('request', (request) => { if (!longLived(request)) inflight.add(request); });
  page.on('requestfinished', (request) => inflight.delete(request));
  page.on('requestfailed', (request) => inflight.delete(request));
  const settle = async (timeout = 30000) => {
    const deadline = Date.now() + timeout;
    let quietSince = Date.now();
    while (Date.now() - quietSince < 500) {
      if (Date.now() > deadline) throw new Error(`requests still in flight after ${timeout} ms`);
      if (inflight.size > 0) quietSince = Date.now();
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  let shots = 0;
  const shot = async (name) => {
    if (!artifacts) return;
    mkdirSync(artifacts, { recursive: true });
    shots += 1;
    await page.screenshot({ path: join(artifacts, `${name}-${size.name}.png`), fullPage: true });
  };
  return { context, page, problems, shot, settle, shots: () => shots };
}

// Sideways scrolling at this size, in CSS pixels.
export async function sidewaysOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// Starts `daemons`, runs `body` (which gives what runCases gave) and ends the script with its
// verdict. The browser is closed and the daemons stopped however the body ends; a daemon's
// directory is removed only when every case passed, and its output is printed otherwise.
export async function runAndExit(browser, daemons, body) {
  let result;
  try {
    for (const daemon of daemons) await daemon.start();
    result = await body();
  } finally {
    await browser.close();
    for (const daemon of daemons) await daemon.stop();
    const passed = result && result.failed === 0;
    for (const daemon of daemons) {
      if (passed) daemon.cleanup();
      else console.log(`daemon output:\n${daemon.output}`);
    }
  }
  process.exit(result && result.failed === 0 ? 0 : 1);
}

// The local Node as the daemon lists it.
export async function localNode(target) {
  const nodes = await target.api('GET', '/api/v1/nodes');
  const local = (nodes.body?.nodes ?? []).find((node) => node.kind === 'local');
  expect(local, `no local Node: ${JSON.stringify(nodes.body)}`);
  return local;
}

// A System/370 machine with `devices` and nothing else: enough for its engine to start and stop.
export function s370Definition(name, devices = []) {
  return {
    name,
    execution_space_id: 0,
    architecture: 's370',
    machine_version: 'tormel-s370x',
    accelerator: 'tcg',
    vcpus: 1,
    memory_initial_bytes: 16 * 1048576,
    memory_maximum_bytes: 16 * 1048576,
    devices,
    networks: [],
  };
}

export async function runCases(cases) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const [name, body] of cases) {
    const started = Date.now();
    try {
      await body();
      passed += 1;
      console.log(`ok      ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      if (error instanceof SkipCase) {
        skipped += 1;
        console.log(`skipped ${name}: ${error.message}`);
      } else {
        failed += 1;
        console.log(`FAILED  ${name}: ${error instanceof Error ? error.stack ?? error.message : error}`);
      }
    }
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return { passed, failed, skipped };
}
