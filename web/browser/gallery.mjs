// The pages that show a record and every dialog of the console, at both sizes, kept as screenshots
// for a person to look at. At 390 wide no page scrolls sideways and no dialog reaches beyond the
// window. Dialogs are opened and closed again: nothing is confirmed. Environment as for run.mjs.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ckdImage,
  Daemon,
  expect,
  kArtifacts as artifacts,
  kBin as bin,
  kSizes,
  launchOrSkip,
  localNode,
  openPage,
  runAndExit,
  runCases,
  s370Definition,
  sidewaysOverflow,
} from './harness.mjs';

const browser = await launchOrSkip();
// No sign-in service: the daemon must not reach the machine's own.
const daemon = new Daemon(bin, ['-auth-socket', '/nonexistent/tormel-gallery/auth.sock']);
await runAndExit(browser, [daemon], async () => {
  const records = await makeRecords(daemon);
  return runCases([
    ['the pages of records at both sizes, without sideways scrolling', () => recordPages(daemon, records)],
    ['every dialog at both sizes, inside the window', () => everyDialog(daemon, records)],
  ]);
});

async function must(reply, what) {
  const { status, body } = await reply;
  expect(status >= 200 && status < 300, `${what} answered ${status}: ${JSON.stringify(body)}`);
  return body;
}

// An Execution Space with a device (one running, one not), a pool with volumes of each kind that
// has its own actions, and an internal network.
async function makeRecords(target) {
  const local = await localNode(target);
  const poolDir = join(target.dir, 'gallery-pool');
  mkdirSync(poolDir, { recursive: true });
  await must(target.api('POST', `/api/v1/nodes/${local.id}/storage-pools`, { name: 'gallery', kind: 'dir', path: poolDir }), 'the pool');
  writeFileSync(join(poolDir, 'plain.ckd'), ckdImage(16));
  await must(target.api('POST', `/api/v1/nodes/${local.id}/volumes`, { pool: 'gallery', name: 'disk.fba', kind: 'fba', size_bytes: 1048576 }), 'the volume');
  const definition = (name) => s370Definition(name, [{ id: 'prt0', name: 'printer', kind: 's370-printer', devno: '00e' }]);
  const space = await must(target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, definition('gallery1')), 'the Execution Space');
  const running = await must(target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, definition('gallery2')), 'the second Execution Space');
  await must(target.api('POST', `/api/v1/execution-spaces/${running.id}/activate`), 'the activation');
  const network = await must(target.api('POST', `/api/v1/nodes/${local.id}/networks`, { type: 'internal', name: 'gallerynet' }), 'the network');
  return { local, space, running, network };
}

async function recordPages(target, { space, network }) {
  const pages = [
    ['execution-space-overview', `#/execution-spaces/${space.id}`],
    ...['devices', 'network', 'storage', 'console', 'metrics', 'jobs', 'log', 'events'].map((tab) => [`execution-space-${tab}`, `#/execution-spaces/${space.id}/${tab}`]),
    ['execution-space-edit', `#/execution-spaces/${space.id}/edit`],
    ['create-on-node', '#/create/@local'],
    ['network-edit', `#/networks/${network.uuid}/edit`],
    ['new-network-on-node', '#/networks/new/@local'],
    ['node-storage-volumes', '#/nodes/@local/storage'],
    ['node-network-list', '#/nodes/@local/network'],
  ];
  for (const size of kSizes) {
    const { context, page, problems, shot, settle } = await openPage(browser, size, artifacts);
    try {
      for (const [name, fragment] of pages) {
        await page.goto(`${target.url}/${fragment}`);
        await page.locator('h1').first().waitFor();
        // The editor checks a moment after the last change: its command line or its problems.
        if (name === 'execution-space-edit' || name === 'create-on-node') {
          await page.locator('pre.output').or(page.locator('nav[aria-label="problems"], form .error')).first().waitFor();
        }
        await settle();
        await shot(`record-${name}`);
        const overflow = await sidewaysOverflow(page);
        expect(overflow <= 0, `${name} at ${size.width} scrolls sideways by ${overflow} px`);
      }
      // The sign-in page, as offered where sign-in is not required.
      await page.goto(`${target.url}/#/infrastructure`);
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByLabel('User name').waitFor();
      await shot('sign-in-offered');
      expect(problems.length === 0, `problems: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  }
}

async function everyDialog(target, { local, space, running }) {
  const volume = (page, name) => page.locator(`tr[data-volume="${name}"]`);
  const button = (page, name) => page.getByRole('button', { name, exact: true });
  // Where each dialog is, and how it is opened.
  const dialogs = [
    ['discover', '#/infrastructure/connections', (page) => button(page, 'Discover a Node').click()],
    ['clone', `#/execution-spaces/${space.id}`, (page) => button(page, 'Clone').click()],
    ['delete-execution-space', `#/execution-spaces/${space.id}`, (page) => page.locator('.page-head').getByRole('button', { name: 'Delete', exact: true }).click()],
    ['force-stop', `#/execution-spaces/${running.id}`, (page) => button(page, 'Force stop').click()],
    ['shutdown-host', '#/nodes/@local/settings', (page) => button(page, 'Shut down the host').click()],
    ['restart-host', '#/nodes/@local/settings', (page) => button(page, 'Restart the host').click()],
    ['delete-node', '#/nodes/@local/settings', (page) => button(page, 'Delete the Node').click()],
    ['topology', '#/nodes/@local/network', (page) => button(page, 'Show the network drawing').click()],
    ['pool-new', '#/nodes/@local/storage', (page) => button(page, 'New pool').click()],
    ['pool-change', '#/nodes/@local/storage', (page) => page.getByRole('region', { name: 'storage pools' }).getByRole('button', { name: 'Change', exact: true }).click()],
    ['volume-new', '#/nodes/@local/storage', (page) => button(page, 'New volume').click()],
    ['upload', '#/nodes/@local/storage', (page) => button(page, 'Upload an image').click()],
    ['volume-rename', '#/nodes/@local/storage', (page) => volume(page, 'plain.ckd').getByRole('button', { name: 'Rename', exact: true }).click()],
    ['volume-convert', '#/nodes/@local/storage', (page) => volume(page, 'plain.ckd').getByRole('button', { name: 'Convert', exact: true }).click()],
    ['volume-grow', '#/nodes/@local/storage', (page) => volume(page, 'disk.fba').getByRole('button', { name: 'Grow', exact: true }).click()],
    ['volume-delete', '#/nodes/@local/storage', (page) => volume(page, 'disk.fba').getByRole('button', { name: 'Delete', exact: true }).click()],
  ];
  for (const size of kSizes) {
    const { context, page, problems, shot, settle } = await openPage(browser, size, artifacts);
    try {
      for (const [name, fragment, open] of dialogs) {
        await page.goto(`${target.url}/${fragment}`);
        await page.locator('h1').first().waitFor();
        await settle();
        if (name === 'force-stop') await button(page, 'Force stop').waitFor();
        await open(page);
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        await settle();
        await shot(`dialog-${name}`);
        const box = await dialog.boundingBox();
        expect(box && box.x >= 0 && box.x + box.width <= size.width + 0.5, `the ${name} dialog reaches beyond ${size.width} px: ${JSON.stringify(box)}`);
        // Escape closes without doing anything.
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      }
      expect(problems.length === 0, `problems: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  }
  // Nothing was done: both Execution Spaces, the volumes and the Node are as they were.
  const spaces = await must(target.api('GET', `/api/v1/nodes/${local.id}/execution-spaces`), 'the list');
  expect((spaces.execution_spaces ?? []).length === 2, `Execution Spaces now: ${JSON.stringify(spaces)}`);
  const state = await must(target.api('GET', `/api/v1/execution-spaces/${running.id}`), 'the running one');
  expect(state.runtime?.observed_state && state.runtime.observed_state !== 'inactive', `the running one stopped: ${JSON.stringify(state.runtime)}`);
  const volumes = await must(target.api('GET', `/api/v1/nodes/${local.id}/volumes`), 'the volumes');
  expect(JSON.stringify(volumes.volumes.map((item) => item.name).sort()) === '["disk.fba","plain.ckd"]', `volumes now: ${JSON.stringify(volumes.volumes)}`);
}
