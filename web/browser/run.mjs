// The console in Debian's chromium against a real tormeld. Environment: TORMEL_BIN (the build's
// bin directory), TORMEL_ARTIFACTS (where screenshots go), TORMEL_CHROMIUM (optional browser).
// Exits 77 when no browser is installed.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ckdImage,
  Daemon,
  eventually,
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
  skip,
} from './harness.mjs';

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
  ['node-console', '#/nodes/@local/console'],
  ['reset-password', '#/reset-password?token=x'],
  ['new-network', '#/networks/new'],
  ['not-found', '#/nowhere'],
];

const browser = await launchOrSkip();
const daemon = new Daemon(bin);
const guarded = new Daemon(bin, ['-require-token']);
await runAndExit(browser, [daemon, guarded], () =>
  runCases([
    ['a deep path loads the application', () => deepPathLoads(daemon)],
    ['every page at both sizes, without CSP violations or sideways scrolling', () => everyPage(daemon)],
    ['a daemon that requires sign-in shows the sign-in page and its refusal', () => signInRequired(guarded)],
    ['sign-in is offered where it is not required', () => signInOffered(daemon)],
    ['an Execution Space activated changes state without reload, and stops by force', () => activation(daemon)],
    ['the keyboard alone activates and force-stops', () => keyboardWalk(daemon)],
    ['the editor shows a problem at its field, saves, and edits one member only', () => editor(daemon)],
    ['the keyboard alone creates an Execution Space and jumps from a problem to its field', () => keyboardEditor(daemon)],
    ['the network drawing loads its chunk only when it opens', () => topology(daemon)],
    ['an image uploaded, converted both ways, and a volume in use refused', () => storage(daemon)],
    ['a stopped daemon shows as unreachable', () => stoppedDaemon(bin)],
  ]),
);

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
    const { context, page, problems, shot, settle } = await openPage(browser, size, artifacts);
    try {
      for (const [name, fragment] of kPages) {
        await page.goto(`${target.url}/${fragment}`);
        await page.locator('h1').first().waitFor();
        await settle();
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
  const local = await localNode(target);
  const created = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, s370Definition(name));
  if (created.status === 501) skip('the daemon does not create Execution Spaces yet');
  expect(created.status === 201, `creation answered ${created.status}: ${JSON.stringify(created.body)}`);
  const probe = await target.api('POST', `/api/v1/execution-spaces/${created.body.id}/force-stop`, { force: true });
  if (probe.status === 501) skip('the daemon has no lifecycle endpoints yet');
  return created.body;
}

async function activation(target) {
  const space = await defineExecutionSpace(target, 'web-activation');
  const { context, page, problems, shot, settle } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${target.url}/#/execution-spaces/${space.id}`);
    const state = page.locator('h1 .state');
    await state.filter({ hasText: 'inactive' }).waitFor();
    await page.getByRole('button', { name: 'Activate', exact: true }).click();
    await eventually(async () => /running|starting|paused/.test(await state.textContent()), 'the state did not change');
    // The navigation tree follows without a reload too.
    await page.locator('.tree li', { hasText: 'web-activation' }).locator('.state').filter({ hasText: /running|starting|paused/ }).waitFor();
    await shot('execution-space-running');
    for (const tab of ['devices', 'network', 'storage', 'console', 'metrics', 'jobs', 'log', 'events']) {
      await page.getByRole('link', { name: tab, exact: true }).click();
      await settle();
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

// Presses Tab (or Shift+Tab) until the focused element satisfies `wanted`, given its id, text and class.
async function tabUntil(page, wanted, back = false) {
  for (let step = 0; step < 150; step++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      return { id: element?.id ?? '', text: element?.textContent?.trim() ?? '', className: element?.className ?? '' };
    });
    if (wanted(focused)) return;
  }
  throw new Error('Tab never reached the element');
}

async function keyboardEditor(target) {
  const { context, page, problems, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${target.url}/#/create`);
    await page.locator('#field-name').waitFor();
    await tabUntil(page, (focused) => focused.id === 'field-name');
    await page.keyboard.type('kbd1');
    await tabUntil(page, (focused) => focused.id === 'field-architecture');
    await page.keyboard.type('s370');
    await page.locator('#field-architecture').evaluate((select) => select.value === 's370' || Promise.reject(new Error(`architecture ${select.value}`)));
    await tabUntil(page, (focused) => focused.text === 'Add a device');
    await page.keyboard.press('Enter');
    await tabUntil(page, (focused) => focused.id === 'field-devices-0-kind');
    await page.keyboard.type('s370-pr');
    await tabUntil(page, (focused) => focused.id === 'field-devices-0-devno');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('xyz');
    const link = page.locator('.problem-link', { hasText: 'devices[0].devno' });
    await link.waitFor();
    // Back to the list of problems, and from its entry to the field.
    await tabUntil(page, (focused) => focused.className.includes('problem-link') && focused.text.startsWith('devices[0].devno'), true);
    await shot('editor-keyboard-problem');
    await page.keyboard.press('Enter');
    expect((await page.evaluate(() => document.activeElement?.id)) === 'field-devices-0-devno', 'Enter on the problem did not lead to its field');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('00e');
    await link.waitFor({ state: 'detached' });
    // Enter in a field saves.
    await page.keyboard.press('Enter');
    await saved(page, 'kbd1');
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function topology(target) {
  const { context, page, problems, shot, settle } = await openPage(browser, kSizes[0], artifacts);
  const chunks = [];
  page.on('request', (request) => {
    if (/NetworkTopologyDialog-[^/]*\.js$/.test(request.url())) chunks.push(request.url());
  });
  try {
    await page.goto(`${target.url}/#/nodes/@local/network`);
    const open = page.getByRole('button', { name: 'Show the network drawing' });
    await open.waitFor();
    await settle();
    expect(chunks.length === 0, 'the drawing was loaded before it was asked for');
    // By keyboard: focus the button, Enter opens, Escape closes.
    await open.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await dialog.locator('.topology, .error, .notice').first().waitFor();
    expect(chunks.length === 1, `chunks loaded: ${chunks.join(', ')}`);
    if (await dialog.locator('.topology').count()) {
      const vertices = Number(await dialog.locator('.topology').getAttribute('data-vertices'));
      expect(vertices >= 1, 'no vertex drawn');
      await dialog.locator('.react-flow__node').first().waitFor();
    }
    await shot('topology');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function storage(target) {
  const nodes = await target.api('GET', '/api/v1/nodes');
  if (nodes.status === 501) skip('the daemon does not list Nodes yet');
  const local = await localNode(target);
  const poolDir = join(target.dir, 'web-pool');
  const { context, page, problems, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    await page.goto(`${target.url}/#/nodes/@local/storage`);
    await page.getByRole('button', { name: 'New pool' }).click();
    const poolDialog = page.getByRole('dialog');
    await poolDialog.getByLabel('Name', { exact: true }).fill('webpool');
    await poolDialog.getByLabel('Directory', { exact: true }).fill(poolDir);
    await poolDialog.getByLabel('Create the directory when it does not exist').check();
    await shot('pool-dialog');
    await poolDialog.getByRole('button', { name: 'Create' }).click();
    await poolDialog.waitFor({ state: 'detached' });
    await page.getByRole('cell', { name: 'webpool', exact: true }).first().waitFor();

    // The test's own image, large enough for the bar to be seen moving on a slow line.
    const image = join(target.dir, 'image.ckd');
    writeFileSync(image, ckdImage(4096));

    await page.getByRole('button', { name: 'Upload an image' }).click();
    const upload = page.getByRole('dialog');
    await upload.getByLabel('File (.iso, .aws, .het or a CKD volume)').setInputFiles(image);
    await upload.getByLabel('Name in the pool').fill('uploaded.ckd');
    // A slow line, so that the bar is seen on its way.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1024 * 1024 });
    await upload.getByRole('button', { name: 'Upload', exact: true }).click();
    const seen = new Set();
    const deadline = Date.now() + 60000;
    while (!(await upload.getByText('Stored.').isVisible())) {
      if (await upload.getByRole('alert').isVisible()) throw new Error(`upload refused: ${await upload.getByRole('alert').textContent()}`);
      expect(Date.now() < deadline, 'the upload did not end');
      const value = await upload.locator('progress').evaluate((bar) => bar.value).catch(() => undefined);
      if (value !== undefined) seen.add(value);
      await page.waitForTimeout(50);
    }
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    expect([...seen].some((value) => value > 0 && value < 100), `the bar never moved: ${[...seen].join(', ')}`);
    expect((await upload.locator('progress').evaluate((bar) => bar.value)) === 100, 'the bar did not reach the end');
    await shot('upload-done');
    await upload.getByRole('button', { name: 'Close', exact: true }).click();
    const row = (name) => page.locator(`tr[data-volume="${name}"]`);
    await row('uploaded.ckd').waitFor();

    // To compressed and back; each answers only when the copy is written.
    await row('uploaded.ckd').getByRole('button', { name: 'Convert' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Convert' }).click();
    await row('uploaded.cckd').waitFor();
    await row('uploaded.cckd').getByRole('button', { name: 'Convert' }).click();
    await page.getByRole('dialog').getByLabel('Name of the plain copy').fill('back.ckd');
    await page.getByRole('dialog').getByRole('button', { name: 'Convert' }).click();
    await row('back.ckd').waitFor();
    await shot('volumes');

    // A volume that a definition uses is refused.
    const space = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, {
      name: 'holder',
      execution_space_id: 0,
      architecture: 's370',
      machine_version: 'tormel-s370x',
      accelerator: 'tcg',
      vcpus: 1,
      memory_initial_bytes: 16 * 1048576,
      devices: [{ id: 'dasd0', name: 'res', kind: 's370-dasd', pool: 'webpool', volume: 'back.ckd', format: 'raw', devno: '150' }],
      networks: [],
      system_load: { boot_device: 'dasd0' },
    });
    expect(space.status === 201, `definition answered ${space.status}: ${JSON.stringify(space.body)}`);
    await page.reload();
    await row('back.ckd').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('alert').waitFor();
    const refusal = await page.getByRole('dialog').getByRole('alert').textContent();
    expect(/An Execution Space uses this volume/.test(refusal), `refusal: ${refusal}`);
    await shot('volume-in-use');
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
