// State changes made outside the page reach it through the event stream, without a reload.
// Environment as for run.mjs: TORMEL_BIN, TORMEL_ARTIFACTS, TORMEL_CHROMIUM.
import { chromium } from 'playwright-core';
import { resolve } from 'node:path';
import { chromiumPath, Daemon, expect, kSizes, kSkip, openPage, runCases, skip } from './harness.mjs';

const bin = resolve(process.env.TORMEL_BIN ?? '../build/bin');
const artifacts = process.env.TORMEL_ARTIFACTS ? resolve(process.env.TORMEL_ARTIFACTS) : undefined;
const browserPath = chromiumPath();
if (!browserPath) {
  console.log('no chromium on PATH and no TORMEL_CHROMIUM: skipped');
  process.exit(kSkip);
}

const browser = await chromium.launch({ executablePath: browserPath, args: ['--disable-gpu', '--no-first-run'] });
const daemon = new Daemon(bin);
let result;
try {
  await daemon.start();
  result = await runCases([['an Execution Space activated through the API changes state in the page', () => activatedElsewhere(daemon)]]);
} finally {
  await browser.close();
  await daemon.stop();
  if (result && result.failed === 0) daemon.cleanup();
  else console.log(`daemon output:\n${daemon.output}`);
}
process.exit(result && result.failed === 0 ? 0 : 1);

async function activatedElsewhere(target) {
  const nodes = await target.api('GET', '/api/v1/nodes');
  if (nodes.status === 501) skip('the daemon does not list Nodes yet');
  const local = (nodes.body.nodes ?? []).find((node) => node.kind === 'local');
  expect(local, `no local Node: ${JSON.stringify(nodes.body)}`);
  // A System/370 machine with nothing attached: enough for its engine to start and stop.
  const created = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, {
    name: 'web-elsewhere',
    execution_space_id: 0,
    architecture: 's370',
    machine_version: 'tormel-s370x',
    accelerator: 'tcg',
    vcpus: 1,
    memory_initial_bytes: 16 * 1048576,
    memory_maximum_bytes: 16 * 1048576,
    devices: [],
    networks: [],
  });
  expect(created.status === 201, `creation answered ${created.status}: ${JSON.stringify(created.body)}`);
  const id = created.body.id;
  const { context, page, problems, shot, settle } = await openPage(browser, kSizes[0], artifacts);
  try {
    // Counts the page's loads of the application, so that a reload cannot pass for an event.
    let documents = 0;
    page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) documents += 1; });
    await page.goto(`${target.url}/#/execution-spaces/${id}`);
    const state = page.locator('h1 .state');
    const inTree = page.locator('.tree li', { hasText: 'web-elsewhere' }).locator('.state');
    await state.filter({ hasText: 'inactive' }).waitFor();
    await settle();
    const loads = documents;
    const active = /running|starting|paused/;

    const started = await target.api('POST', `/api/v1/execution-spaces/${id}/activate`, {});
    expect(started.status < 300, `activation answered ${started.status}: ${JSON.stringify(started.body)}`);
    await state.filter({ hasText: active }).waitFor();
    await inTree.filter({ hasText: active }).waitFor();
    await shot('activated-elsewhere');

    const stopped = await target.api('POST', `/api/v1/execution-spaces/${id}/force-stop`, { force: true });
    expect(stopped.status < 300, `force stop answered ${stopped.status}: ${JSON.stringify(stopped.body)}`);
    await state.filter({ hasText: 'inactive' }).waitFor();
    await inTree.filter({ hasText: 'inactive' }).waitFor();
    expect(documents === loads, 'the page was loaded again');
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}
