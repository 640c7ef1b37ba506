// Cloning from an Execution Space's page: a copy whose devices need no volume of their own is made
// and shown; one whose disk is left without a volume is refused with the daemon's reason in the
// dialog, which stays open with what was typed, and is made once the disk is given a volume of its
// own. Environment as for run.mjs.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ckdImage, Daemon, expect, kArtifacts as artifacts, kBin as bin, kSizes, launchOrSkip, localNode, openPage, runAndExit, runCases, s370Definition } from './harness.mjs';

const browser = await launchOrSkip();
const daemon = new Daemon(bin, ['-auth-socket', '/nonexistent/tormel-clone/auth.sock']);
await runAndExit(browser, [daemon], () =>
  runCases([
    ['a copy without volumes of its own is made and shown', () => cloned(daemon)],
    ['a copy whose disk lacks a volume is refused with the reason, and made once it has one', () => refused(daemon)],
    ['a copy of an ECKD disk gets a new volume of a chosen size', () => newVolume(daemon)],
  ]),
);

async function define(target, name, devices) {
  const local = await localNode(target);
  const made = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, s370Definition(name, devices));
  expect(made.status === 201, `${name} answered ${made.status}: ${JSON.stringify(made.body)}`);
  return { local, space: made.body };
}

async function openClone(page, target, space) {
  await page.goto(`${target.url}/#/execution-spaces/${space.id}`);
  await page.getByRole('button', { name: 'Clone', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name of the copy').waitFor();
  return dialog;
}

async function cloned(target) {
  const { local, space } = await define(target, 'lister', [{ id: 'prt0', name: 'printer', kind: 's370-printer', devno: '00e' }]);
  const { context, page, problems } = await openPage(browser, kSizes[0], artifacts);
  try {
    const dialog = await openClone(page, target, space);
    expect((await dialog.getByLabel('Name of the copy').inputValue()) === 'lister-copy', 'the copy is not offered a name');
    await dialog.getByLabel('Name of the copy').fill('lister2');
    await dialog.getByLabel('Name of the copy').press('Enter');
    await page.locator('h1', { hasText: 'lister2' }).waitFor();
    const id = decodeURIComponent(new URL(page.url()).hash.split('/')[2]);
    expect(id !== space.id, 'the page still shows the source');
    const copy = (await target.api('GET', `/api/v1/execution-spaces/${id}`)).body.execution_space;
    expect(copy.name === 'lister2' && copy.node_id === local.id && copy.devices?.[0]?.devno === '00e', `the copy: ${JSON.stringify(copy)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function refused(target) {
  const local = await localNode(target);
  const poolDir = join(target.dir, 'clone-pool');
  mkdirSync(poolDir, { recursive: true });
  const pool = await target.api('POST', `/api/v1/nodes/${local.id}/storage-pools`, { name: 'clonepool', kind: 'dir', path: poolDir });
  expect(pool.status === 201, `the pool answered ${pool.status}: ${JSON.stringify(pool.body)}`);
  writeFileSync(join(poolDir, 'res.ckd'), ckdImage(16));
  writeFileSync(join(poolDir, 'spare.ckd'), ckdImage(16));
  const { space } = await define(target, 'holder', [{ id: 'dasd0', name: 'res', kind: 's370-dasd', pool: 'clonepool', volume: 'res.ckd', format: 'raw', devno: '150' }]);
  const { context, page, problems, shot } = await openPage(browser, kSizes[0], artifacts);
  try {
    const dialog = await openClone(page, target, space);
    await dialog.getByLabel('Name of the copy').fill('holder2');
    await dialog.getByRole('button', { name: 'Clone', exact: true }).click();
    const refusal = dialog.getByRole('alert');
    await refusal.waitFor();
    const text = await refusal.textContent();
    expect(text.includes('devices[0].volume') && text.includes('say which volume dasd0 gets'), `the refusal said: ${text}`);
    await shot('clone-refused');
    expect((await dialog.getByLabel('Name of the copy').inputValue()) === 'holder2', 'the typed name was lost');
    const list = await target.api('GET', `/api/v1/nodes/${local.id}/execution-spaces`);
    expect(!list.body.execution_spaces.some((item) => item.name === 'holder2'), 'the refused copy was stored');

    // A System/370 disk takes an existing volume: no new one is offered.
    const disk = dialog.getByRole('group', { name: 'Volume of dasd0 (s370-dasd)' });
    expect((await disk.getByLabel('Pool').inputValue()) === 'clonepool', 'the source pool is not offered first');
    expect(!(await disk.getByLabel('Make a new volume').count()), 'a new volume is offered for a System/370 disk');
    await disk.getByLabel('Volume', { exact: true }).fill('spare.ckd');
    await shot('clone-volume');
    await dialog.getByRole('button', { name: 'Clone', exact: true }).click();
    await page.locator('h1', { hasText: 'holder2' }).waitFor();
    const id = decodeURIComponent(new URL(page.url()).hash.split('/')[2]);
    const copy = (await target.api('GET', `/api/v1/execution-spaces/${id}`)).body.execution_space;
    expect(copy.devices?.[0]?.pool === 'clonepool' && copy.devices[0].volume === 'spare.ckd', `the copy's disk: ${JSON.stringify(copy.devices)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function newVolume(target) {
  const local = await localNode(target);
  const poolDir = join(target.dir, 'eckd-pool');
  mkdirSync(poolDir, { recursive: true });
  const pool = await target.api('POST', `/api/v1/nodes/${local.id}/storage-pools`, { name: 'eckdpool', kind: 'dir', path: poolDir });
  expect(pool.status === 201, `the pool answered ${pool.status}: ${JSON.stringify(pool.body)}`);
  const suggested = (await target.api('GET', `/api/v1/nodes/${local.id}/execution-spaces/suggested`)).body;
  const defaults = (await target.api('GET', `/api/v1/nodes/${local.id}/execution-space-defaults`)).body;
  const [small] = defaults.volumes;
  suggested.name = 'zsource';
  suggested.devices[0].pool = 'eckdpool';
  suggested.devices[0].volume = 'root.ckd';
  const { node_id: _, desired_state: __, ...body } = suggested;
  const made = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, {
    ...body,
    volumes: { [suggested.devices[0].id]: { pool: 'eckdpool', volume: 'root.ckd', create: true, cylinders: small.cylinders } },
  });
  expect(made.status === 201, `the source answered ${made.status}: ${JSON.stringify(made.body)}`);
  const { context, page, problems } = await openPage(browser, kSizes[0], artifacts);
  try {
    const dialog = await openClone(page, target, made.body);
    const disk = dialog.getByRole('group', { name: `Volume of ${suggested.devices[0].id} (eckd)` });
    await disk.getByLabel('Volume', { exact: true }).fill('root2.ckd');
    await disk.getByLabel('Make a new volume').check();
    await disk.getByLabel('Size').selectOption(`c${small.cylinders}`);
    await dialog.getByRole('button', { name: 'Clone', exact: true }).click();
    await page.locator('h1', { hasText: 'zsource-copy' }).waitFor();
    const volumes = (await target.api('GET', `/api/v1/nodes/${local.id}/volumes`)).body.volumes;
    const copy = volumes.find((volume) => volume.pool === 'eckdpool' && volume.name === 'root2.ckd');
    expect(copy && copy.cylinders === small.cylinders, `the new volume: ${JSON.stringify(copy)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}
