// The keyboard alone, at both sizes: from the Infrastructure page to the editor, an Execution
// Space with a new ECKD volume typed in, a wrong device number, its problem's entry leading back to
// the field, and Enter saving; the stored record and the new volume are then read through the API.
// No mouse is used and no element is focused by the script. Then, with the mouse, which kinds of
// device are offered a new volume. Environment as for run.mjs.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Daemon, expect, kArtifacts as artifacts, kBin as bin, kSizes, launchOrSkip, localNode, openPage, runAndExit, runCases } from './harness.mjs';

const browser = await launchOrSkip();
const daemon = new Daemon(bin, ['-auth-socket', '/nonexistent/tormel-keyboard/auth.sock']);
await runAndExit(browser, [daemon], () =>
  runCases([
    ...kSizes.map((size) => [`at ${size.width}x${size.height}`, () => walk(daemon, size)]),
    ['a new volume is offered only for the kinds the daemon makes one for, in their measure', () => volumeOffers(daemon)],
  ]),
);

async function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    return {
      id: element?.id ?? '',
      text: element?.textContent?.trim() ?? '',
      className: typeof element?.className === 'string' ? element.className : '',
      value: element && 'value' in element ? String(element.value) : '',
      checked: element && 'checked' in element ? Boolean(element.checked) : false,
      label: element?.closest('label')?.textContent?.trim() ?? '',
    };
  });
}

// Tab (or Shift+Tab) until the focused element satisfies `wanted`.
async function tabTo(page, wanted, what, back = false) {
  for (let step = 0; step < 200; step++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    if (wanted(now)) return now;
  }
  throw new Error(`Tab never reached ${what}`);
}

function byId(id) {
  return [(element) => element.id === id, id];
}

// The field, from where the focus is now.
async function reach(page, id) {
  const now = await focused(page);
  return now.id === id ? now : tabTo(page, ...byId(id));
}

async function typeInto(page, id, text) {
  await reach(page, id);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
}

// A focused select takes the option whose text begins with what is typed.
async function choose(page, id, text, value = text) {
  await reach(page, id);
  await page.keyboard.type(text);
  const now = await focused(page);
  expect(now.value === value, `${id} holds ${now.value}, not ${value}`);
}

async function walk(target, size) {
  const local = await localNode(target);
  const pool = `kbd${size.width}`;
  const poolDir = join(target.dir, pool);
  mkdirSync(poolDir, { recursive: true });
  const made = await target.api('POST', `/api/v1/nodes/${local.id}/storage-pools`, { name: pool, kind: 'dir', path: poolDir });
  expect(made.status === 201, `the pool answered ${made.status}: ${JSON.stringify(made.body)}`);
  const defaults = (await target.api('GET', `/api/v1/nodes/${local.id}/execution-space-defaults`)).body;
  const geometry = defaults.volumes[0];
  const suggested = (await target.api('GET', `/api/v1/nodes/${local.id}/execution-spaces/suggested`)).body;
  const name = `walk${size.width}`;

  const { context, page, problems, shot } = await openPage(browser, size, artifacts);
  try {
    await page.goto(`${target.url}/#/infrastructure`);
    await page.locator('h1', { hasText: 'Infrastructure' }).waitFor();
    // At 390 wide the navigation is behind the Menu button.
    if (size.name === 'narrow') {
      await tabTo(page, (element) => element.text === 'Menu', 'the Menu button');
      await page.keyboard.press('Enter');
    }
    await tabTo(page, (element) => element.text === 'New Execution Space', 'the editor link');
    await page.keyboard.press('Enter');
    await page.locator('#field-name').waitFor();

    await typeInto(page, 'field-name', name);
    await typeInto(page, 'field-description', 'made by keyboard');
    // Away to S/370 and back: the suggestion's machine and its root device come back.
    await choose(page, 'field-architecture', 's370');
    await page.locator('#field-devices-0-kind').waitFor({ state: 'detached' });
    await page.keyboard.press('ArrowUp');
    expect((await focused(page)).value === 's390x', 'ArrowUp did not lead back to s390x');
    await page.locator('#field-devices-0-kind').waitFor();
    await typeInto(page, 'field-memory_initial_bytes', '512');
    const proposed = (await reach(page, 'field-devices-0-devno')).value;
    await page.keyboard.press('Control+A');
    await page.keyboard.type('zz9');
    await choose(page, 'field-devices-0-pool', pool);
    await typeInto(page, 'field-devices-0-volume', 'res.ckd');
    // Space ticks a box; Enter would send the form.
    await tabTo(page, (element) => element.label === 'Make a new volume', 'Make a new volume');
    await page.keyboard.press('Space');
    expect((await focused(page)).checked, 'Space did not tick Make a new volume');
    await tabTo(page, (element) => element.label.startsWith('Size'), 'the size');
    await page.keyboard.type(geometry.name);
    expect((await focused(page)).value === `c${geometry.cylinders}`, `the size is ${(await focused(page)).value}`);

    // The daemon's problem has an entry above the form; Shift+Tab reaches it and Enter leads to the field.
    const link = page.locator('.problem-link', { hasText: 'devices[0].devno' });
    await link.waitFor();
    await tabTo(page, (element) => element.className.includes('problem-link') && element.text.startsWith('devices[0].devno'), 'the problem', true);
    await shot('keyboard-walk-problem');
    await page.keyboard.press('Enter');
    expect((await focused(page)).id === 'field-devices-0-devno', 'Enter on the problem did not lead to its field');
    await page.keyboard.press('Control+A');
    await page.keyboard.type(proposed);
    await link.waitFor({ state: 'detached' });
    // Enter in a field saves.
    await page.keyboard.press('Enter');
    const heading = page.locator('h1', { hasText: name });
    const refusal = page.locator('form .error, form .field-problem').first();
    await heading.or(refusal).first().waitFor();
    if (!(await heading.isVisible())) throw new Error(`not saved: ${(await page.locator('form .error, form .field-problem').allTextContents()).join(' | ')}`);
    await shot('keyboard-walk-saved');

    const id = decodeURIComponent(new URL(page.url()).hash.split('/')[2]);
    const stored = (await target.api('GET', `/api/v1/execution-spaces/${id}`)).body.execution_space;
    const device = stored.devices?.[0] ?? {};
    const got = {
      name: stored.name,
      machine: stored.machine_version,
      description: stored.description,
      architecture: stored.architecture,
      memory: stored.memory_initial_bytes,
      device: [device.kind, device.devno, device.pool, device.volume],
      boot: stored.system_load?.boot_device,
    };
    const want = {
      name,
      machine: suggested.machine_version,
      description: 'made by keyboard',
      architecture: 's390x',
      memory: 512 * 1048576,
      device: ['eckd', proposed, pool, 'res.ckd'],
      boot: 'dasd0',
    };
    expect(JSON.stringify(got) === JSON.stringify(want), `stored ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
    const volumes = (await target.api('GET', `/api/v1/nodes/${local.id}/volumes`)).body.volumes;
    const volume = volumes.find((item) => item.pool === pool && item.name === 'res.ckd');
    expect(volume && volume.cylinders === geometry.cylinders, `the new volume: ${JSON.stringify(volume)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

// ECKD volumes are made by cylinders, FBA and virtio disks by size; every other kind takes an
// existing volume, and the daemon refuses a new one for it.
async function volumeOffers(target) {
  const { context, page, problems } = await openPage(browser, kSizes[0]);
  try {
    await page.goto(`${target.url}/#/create`);
    await page.locator('#field-devices-0-kind').waitFor();
    const offer = page.locator('#field-devices-0-volume').locator('xpath=ancestor::div[contains(@class, "volume")]').getByLabel('Make a new volume');
    const sizes = () => page.getByLabel('Size').locator('option').allTextContents();
    const cases = [
      ['eckd', true, /cylinders/],
      ['fba', true, /^\d+ GiB$/],
      ['virtio-blk', true, /^\d+ GiB$/],
      ['virtio-scsi', true, /^\d+ GiB$/],
    ];
    for (const [kind, offered, measure] of cases) {
      await page.locator('#field-devices-0-kind').selectOption(kind);
      expect((await offer.count()) === (offered ? 1 : 0), `${kind}: a new volume offered ${await offer.count()} times`);
      await offer.check();
      const texts = (await sizes()).filter((text) => text !== 'choose');
      expect(texts.length > 0 && texts.every((text) => measure.test(text)), `${kind} offers the sizes ${texts.join(', ')}`);
      await offer.uncheck();
    }
    for (const [architecture, kind] of [['s390x', 'virtio-cdrom'], ['s390x', 'installation-unit'], ['s370', 's370-dasd'], ['s370', 's370-tape']]) {
      await page.locator('#field-architecture').selectOption(architecture);
      if (!(await page.locator('#field-devices-0-kind').count())) await page.getByRole('button', { name: 'Add a device' }).click();
      await page.locator('#field-devices-0-kind').selectOption(kind);
      const volume = page.locator('#field-devices-0-volume');
      const shown = (await volume.count()) ? await page.getByLabel('Make a new volume').count() : 0;
      expect(shown === 0, `${kind}: a new volume is offered`);
    }
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}
