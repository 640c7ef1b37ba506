// State changes made outside the page reach it through the event stream, without a reload.
// Environment as for run.mjs: TORMEL_BIN, TORMEL_ARTIFACTS, TORMEL_CHROMIUM.
import { Daemon, expect, kArtifacts as artifacts, kBin as bin, kSizes, launchOrSkip, localNode, openPage, runAndExit, runCases, s370Definition, skip } from './harness.mjs';

const browser = await launchOrSkip();
const daemon = new Daemon(bin);
await runAndExit(browser, [daemon], () =>
  runCases([['an Execution Space activated through the API changes state in the page', () => activatedElsewhere(daemon)]]),
);

async function activatedElsewhere(target) {
  const nodes = await target.api('GET', '/api/v1/nodes');
  if (nodes.status === 501) skip('the daemon does not list Nodes yet');
  const local = await localNode(target);
  const created = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, s370Definition('web-elsewhere'));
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
