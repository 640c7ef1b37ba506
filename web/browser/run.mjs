// The console in Debian's chromium against a real tormeld. Environment: TORMEL_BIN (the build's
// bin directory), TORMEL_ARTIFACTS (where screenshots go), TORMEL_CHROMIUM (optional browser).
// Exits 77 when no browser is installed.
import { chromium } from 'playwright-core';
import { join, resolve } from 'node:path';
import {
  chromiumPath,
  Daemon,
  eventually,
  expect,
  kSizes,
  kSkip,
  openPage,
  runCases,
  sidewaysOverflow,
  skip,
} from './harness.mjs';

const bin = resolve(process.env.TORMEL_BIN ?? '../build/bin');
const artifacts = process.env.TORMEL_ARTIFACTS ? resolve(process.env.TORMEL_ARTIFACTS) : undefined;
const browserPath = chromiumPath();
if (!browserPath) {
  console.log('no chromium on PATH and no TORMEL_CHROMIUM: skipped');
  process.exit(kSkip);
}

const kPages = [
  ['infrastructure', '#/infrastructure'],
  ['map', '#/infrastructure/map'],
  ['connections', '#/infrastructure/connections'],
  ['node-overview', '#/nodes/@local/overview'],
  ['node-hardware', '#/nodes/@local/hardware'],
  ['node-settings', '#/nodes/@local/settings'],
  ['node-add', '#/nodes/add'],
  ['node-define', '#/nodes/define'],
  ['audit', '#/audit'],
  ['create', '#/create'],
  ['settings', '#/settings'],
  ['settings-users', '#/settings/users'],
  ['settings-mail', '#/settings/mail'],
  ['node-storage', '#/nodes/@local/storage'],
  ['node-network', '#/nodes/@local/network'],
  ['reset-password', '#/reset-password?token=x'],
  ['not-found', '#/nowhere'],
];

const browser = await chromium.launch({ executablePath: browserPath, args: ['--disable-gpu', '--no-first-run'] });
const daemon = new Daemon(bin);
const guarded = new Daemon(bin, ['-require-token']);
let result;
try {
  await daemon.start();
  await guarded.start();
  result = await runCases([
    ['a deep path loads the application', () => deepPathLoads(daemon)],
    ['every page at both sizes, without CSP violations or sideways scrolling', () => everyPage(daemon)],
    ['a daemon that requires sign-in shows the sign-in page and its refusal', () => signInRequired(guarded)],
    ['sign-in is offered where it is not required', () => signInOffered(daemon)],
    ['an Execution Space activated changes state without reload, and stops by force', () => activation(daemon)],
    ['the keyboard alone activates and force-stops', () => keyboardWalk(daemon)],
    ['the editor shows a problem at its field, saves, and edits one member only', () => editor(daemon)],
    ['a stopped daemon shows as unreachable', () => stoppedDaemon(bin)],
  ]);
} finally {
  await browser.close();
  await daemon.stop();
  await guarded.stop();
  if (result && result.failed === 0) {
    daemon.cleanup();
    guarded.cleanup();
  } else {
    console.log(`daemon output:\n${daemon.output}`);
  }
}
process.exit(result && result.failed === 0 ? 0 : 1);

async function deepPathLoads(target) {
  const { context, page, problems } = await openPage(browser, kSizes[0]);
  try {
    await page.goto(`${target.url}/a/b`);
    await page.getByRole('link', { name: 'Infrastructure' }).first().waitFor();
    await page.locator('h1', { hasText: 'Infrastructure' }).waitFor();
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}


async function everyPage(target) {
  for (const size of kSizes) {
    const { context, page, problems, shot } = await openPage(browser, size, artifacts);
    try {
      for (const [name, fragment] of kPages) {
        await page.goto(`${target.url}/${fragment}`);
        await page.locator('h1').first().waitFor();
        await page.waitForLoadState('networkidle');
        await shot(name);
        const overflow = await sidewaysOverflow(page);
        expect(overflow <= 0, `${name} at ${size.width} scrolls sideways by ${overflow} px`);
      }
      if (size.name === 'narrow') {
        await page.goto(`${target.url}/#/infrastructure`);
        const nav = page.locator('#navigation');
        expect(!(await nav.isVisible()), 'the navigation shows beside the page at 390 wide');
        await page.getByRole('button', { name: 'Menu' }).click();
        await nav.waitFor({ state: 'visible' });
        await shot('menu');
      }
      expect(problems.length === 0, `problems: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  }
}

async function signInRequired(target) {
  const { context, page, problems, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${target.url}/#/infrastructure`);
    const name = page.getByLabel('User name');
    await name.waitFor();
    await shot('sign-in');
    await name.fill('operator');
    await page.getByLabel('Password').fill('not the password');
    // Enter submits although the form is sent by fetch.
    await page.getByLabel('Password').press('Enter');
    // This daemon has no sign-in service.
    await page.getByRole('alert').filter({ hasText: 'Sign-in is not possible now' }).waitFor();
    expect(!(await page.getByText('expired').isVisible()), 'a first visit is marked as an expired session');
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function signInOffered(target) {
  const { context, page } = await openPage(browser, kSizes[0]);
  try {
    await page.goto(`${target.url}/#/infrastructure`);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('User name').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('h1', { hasText: 'Infrastructure' }).waitFor();
  } finally {
    await context.close();
  }
}

// An Execution Space on the local Node, made through the API; the case is skipped while the
// daemon does not offer what it needs.
async function defineExecutionSpace(target, name) {
  const nodes = await target.api('GET', '/api/v1/nodes');
  if (nodes.status === 501) skip('the daemon does not list Nodes yet');
  const local = (nodes.body.nodes ?? []).find((node) => node.kind === 'local');
  expect(local, `no local Node: ${JSON.stringify(nodes.body)}`);
  // A System/370 machine with nothing attached: enough for its engine to start and stop.
  const definition = {
    name,
    execution_space_id: 0,
    architecture: 's370',
    machine_version: 'tormel-s370x',
    accelerator: 'tcg',
    vcpus: 1,
    memory_initial_bytes: 16 * 1048576,
    memory_maximum_bytes: 16 * 1048576,
    devices: [],
    networks: [],
  };
  const created = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, definition);
  if (created.status === 501) skip('the daemon does not create Execution Spaces yet');
  expect(created.status === 201, `creation answered ${created.status}: ${JSON.stringify(created.body)}`);
  const probe = await target.api('POST', `/api/v1/execution-spaces/${created.body.id}/force-stop`, { force: true });
  if (probe.status === 501) skip('the daemon has no lifecycle endpoints yet');
  return created.body;
}

async function activation(target) {
  const space = await defineExecutionSpace(target, 'web-activation');
  const { context, page, problems, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${target.url}/#/execution-spaces/${space.id}`);
    const state = page.locator('h1 .state');
    await state.filter({ hasText: 'inactive' }).waitFor();
    await page.getByRole('button', { name: 'Activate', exact: true }).click();
    await eventually(async () => /running|starting|paused/.test(await state.textContent()), 'the state did not change');
    await shot('execution-space-running');
    for (const tab of ['devices', 'network', 'storage', 'console', 'metrics', 'jobs', 'log', 'events']) {
      await page.getByRole('link', { name: tab, exact: true }).click();
      await page.waitForLoadState('networkidle');
      await shot(`execution-space-${tab}`);
    }
    await page.getByRole('button', { name: 'Force stop', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await shot('force-stop-dialog');
    await dialog.getByRole('button', { name: 'Force stop' }).click();
    await state.filter({ hasText: 'inactive' }).waitFor();
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function keyboardWalk(target) {
  const space = await defineExecutionSpace(target, 'web-keyboard');
  const { context, page } = await openPage(browser, kSizes[0]);
  try {
    await page.goto(`${target.url}/#/execution-spaces/${space.id}`);
    await page.locator('h1 .state').filter({ hasText: 'inactive' }).waitFor();
    const press = async (label) => {
      for (let step = 0; step < 80; step++) {
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => document.activeElement?.textContent?.trim());
        if (focused === label) {
          await page.keyboard.press('Enter');
          return;
        }
      }
      throw new Error(`Tab never reached ${label}`);
    };
    await press('Activate');
    await page.locator('h1 .state').filter({ hasText: /running|starting|paused/ }).waitFor();
    await press('Force stop');
    await page.getByRole('dialog').waitFor();
    // Escape closes the dialog without stopping.
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await press('Force stop');
    await page.getByRole('dialog').waitFor();
    await press('Force stop');
    await page.locator('h1 .state').filter({ hasText: 'inactive' }).waitFor();
  } finally {
    await context.close();
  }
}

// Waits for the Execution Space's page after a save, or fails with what the form said.
async function saved(page, name) {
  const heading = page.locator('h1', { hasText: name });
  const refusal = page.locator('form .error, form .field-problem').first();
  await Promise.race([heading.waitFor(), refusal.waitFor()]);
  if (!(await heading.isVisible())) {
    throw new Error(`not saved: ${(await page.locator('form .error, form .field-problem').allTextContents()).join(' | ')}`);
  }
}

async function editor(target) {
  const { context, page, problems, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${target.url}/#/create`);
    const name = page.getByLabel('Name', { exact: true });
    await name.waitFor();
    if (await page.getByText('not available yet').first().isVisible()) skip('the daemon does not suggest definitions yet');
    await name.fill('printer1');
    await page.getByLabel('Architecture').selectOption('s370');
    await page.getByRole('button', { name: 'Add a device' }).click();
    await page.getByLabel('Kind').selectOption('s370-printer');
    const address = page.getByLabel('Device address');
    await address.fill('xyz');
    // The daemon's problem shows at the field, and its entry leads there.
    const marked = page.locator('label.has-problem', { has: page.locator('#field-devices-0-devno') });
    await marked.waitFor();
    await shot('editor-problem');
    await page.locator('.problem-link', { hasText: 'devices[0].devno' }).click();
    expect(await page.evaluate(() => document.activeElement?.id) === 'field-devices-0-devno', 'the problem did not lead to its field');
    await address.fill('00e');
    await marked.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Create' }).click();
    await saved(page, 'printer1');
    const id = decodeURIComponent(new URL(page.url()).hash.split('/')[2]);
    const before = (await target.api('GET', `/api/v1/execution-spaces/${id}`)).body.execution_space;
    expect(before.devices[0].devno === '00e', `stored ${JSON.stringify(before.devices)}`);

    await page.getByRole('link', { name: 'Edit' }).click();
    await page.getByLabel('Description').fill('the line printer');
    await shot('editor-edit');
    await page.getByRole('button', { name: 'Save' }).click();
    await saved(page, 'printer1');
    const after = (await target.api('GET', `/api/v1/execution-spaces/${id}`)).body.execution_space;
    expect(after.description === 'the line printer', `description ${after.description}`);
    const { description, ...rest } = after;
    const { description: _, ...restBefore } = before;
    expect(JSON.stringify(rest) === JSON.stringify(restBefore), `other members changed:\n${JSON.stringify(restBefore)}\n${JSON.stringify(rest)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function stoppedDaemon(binDir) {
  const gone = new Daemon(binDir);
  await gone.start();
  const { context, page, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${gone.url}/#/audit`);
    await page.locator('h1', { hasText: 'Audit log' }).waitFor();
    await gone.stop();
    await page.getByRole('link', { name: 'Infrastructure' }).first().click();
    await page.getByRole('link', { name: 'Audit log' }).first().click();
    await page.getByText('the daemon is not reachable').first().waitFor();
    await shot('unreachable');
  } finally {
    await context.close();
    gone.cleanup();
  }
}

export { join };
