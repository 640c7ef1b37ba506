// Users and roles from the settings page, against a daemon whose sign-in service is the real
// tormel-authd in a private mount namespace. Started by the test that made that namespace, once per
// phase. "accounts": TORMEL_USER signs in with TORMEL_PASSWORD, gives himself the administrator role,
// makes an account, gives it a role and deletes it, and locks and unlocks TORMEL_OTHER; both
// settings forms are used by keyboard. Then
// "last-administrator": the host has neither root nor a member of the admin group any more, the
// browser carries the API token TORMEL_TOKEN, and taking the one administrator's role away is
// refused. TORMEL_URL says where the daemon is, TORMEL_SHOTS where screenshots go.
import { readFileSync } from 'node:fs';
import { expect, kSizes, launchOrSkip, openPage, runAndExit, runCases } from './harness.mjs';

const url = process.env.TORMEL_URL;
const phase = process.env.TORMEL_PHASE;
const admin = process.env.TORMEL_USER;
const other = process.env.TORMEL_OTHER;
const made = 'alice';
// /dev/shm is read-only where this runs.
const browser = await launchOrSkip(['--disable-dev-shm-usage']);

// The fields of an account's line in one of the account files, or undefined without one.
function accountLine(file, name) {
  const line = readFileSync(file, 'utf8').split('\n').find((entry) => entry.startsWith(`${name}:`));
  return line?.split(':');
}

async function api(method, path, body) {
  const headers = { Authorization: `Bearer ${process.env.TORMEL_TOKEN}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(url + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json().catch(() => undefined) };
}

async function signIn(page) {
  await page.goto(`${url}/#/settings/users`);
  await page.getByLabel('User name').fill(admin);
  await page.getByLabel('Password').fill(process.env.TORMEL_PASSWORD);
  await page.getByLabel('Password').press('Enter');
  await page.locator('.user', { hasText: admin }).waitFor();
}

// The page as an API token's holder sees it.
async function withToken(context) {
  await context.setExtraHTTPHeaders({ Authorization: `Bearer ${process.env.TORMEL_TOKEN}` });
}

async function usersPage(page, settle) {
  await page.goto(`${url}/#/settings/users`);
  const list = page.locator('table.list tbody tr').first();
  await list.or(page.getByRole('alert')).first().waitFor();
  if (!(await list.isVisible())) throw new Error(`no user list: ${(await page.locator('main, body').first().innerText()).slice(0, 600)}`);
  await settle();
}

const row = (page, name) => page.locator('table.list tbody tr').filter({ has: page.getByRole('cell', { name: new RegExp(`^${name}( privileged)?$`) }) });

// The dialog fits the narrow window: nothing of it lies beyond the right edge.
async function fits(page, dialog, what) {
  const box = await dialog.boundingBox();
  const width = page.viewportSize().width;
  expect(box && box.x >= 0 && box.x + box.width <= width + 0.5, `${what} reaches beyond the window: ${JSON.stringify(box)} in ${width}`);
}

async function accounts() {
  const { context, page, problems, shot, settle } = await openPage(browser, kSizes[0], process.env.TORMEL_SHOTS);
  try {
    await signIn(page);
    await usersPage(page, settle);
    for (const name of ['root', admin, other]) await row(page, name).waitFor();
    const dialog = page.getByRole('dialog');

    // While nobody has a role, the admin group may do everything; the first role given ends that,
    // so the dialog says to take the administrator role first.
    await row(page, admin).getByRole('button', { name: 'Roles', exact: true }).click();
    await dialog.getByText('Nobody has a role yet').waitFor();
    await settle();
    await dialog.getByRole('button', { name: 'Add a role' }).click();
    await dialog.locator('.device-row select').selectOption('administrator');
    await shot('user-roles-first');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await row(page, admin).filter({ hasText: 'administrator' }).waitFor();

    // A new account, by keyboard: its name, then Enter.
    await page.getByRole('button', { name: 'New user' }).click();
    await dialog.getByLabel('Name', { exact: true }).fill(made);
    await shot('user-new-dialog');
    await dialog.getByLabel('Name', { exact: true }).press('Enter');
    await dialog.waitFor({ state: 'detached' });
    const notice = page.getByRole('status').filter({ hasText: `The account ${made} was made` });
    await notice.waitFor();
    expect(accountLine('/etc/passwd', made), `${made} is not in /etc/passwd`);
    expect(!(await row(page, made).count()), `${made} is listed before it may sign in or has a role`);
    await shot('user-created');

    // Outside the admin group it is listed only with a role, which the notice offers to give.
    await notice.getByRole('button', { name: `Give ${made} a role` }).click();
    await dialog.getByRole('heading', { name: `Roles of ${made}` }).waitFor();
    await settle();
    expect(!(await dialog.getByText('Nobody has a role yet').count()), 'the first-role notice shows although a role was given');
    await dialog.getByRole('button', { name: 'Add a role' }).click();
    await dialog.locator('.device-row select').selectOption('auditor');
    await shot('user-roles-dialog');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await row(page, made).filter({ hasText: 'auditor' }).waitFor();
    expect((await row(page, made).locator('td').nth(2).textContent()) === 'no', `${made} is said to sign in`);
    const roles = await page.evaluate(async (name) => (await fetch(`/api/v1/users/${name}/roles`)).json(), made);
    expect(JSON.stringify(roles.assignments?.map((item) => [item.role, item.scope])) === '[["auditor",{"everything":true}]]', `stored roles ${JSON.stringify(roles)}`);

    // Deleting waits for the name to be typed.
    await row(page, made).getByRole('button', { name: 'Delete', exact: true }).click();
    const remove = dialog.getByRole('button', { name: 'Delete', exact: true });
    expect(await remove.isDisabled(), 'Delete is offered before the name is typed');
    await dialog.getByLabel('Name', { exact: true }).fill(made.slice(0, -1));
    expect(await remove.isDisabled(), 'Delete is offered for a name typed in part');
    await dialog.getByLabel('Name', { exact: true }).fill(made);
    await shot('user-delete-dialog');
    await remove.click();
    await dialog.waitFor({ state: 'detached' });
    await row(page, made).waitFor({ state: 'detached' });
    expect(!accountLine('/etc/passwd', made), `${made} is still in /etc/passwd`);

    // Locking shuts every way in (password and expiry); unlocking opens them again.
    await row(page, other).getByRole('button', { name: 'Lock', exact: true }).click();
    await page.getByRole('status').filter({ hasText: `${other} is locked` }).waitFor();
    let shadow = accountLine('/etc/shadow', other);
    expect(shadow[1].startsWith('!') && shadow[7] === '1', `locked: ${shadow.slice(2).join(':')}`);
    await row(page, other).getByRole('button', { name: 'Unlock', exact: true }).click();
    await page.getByRole('status').filter({ hasText: `${other} is unlocked` }).waitFor();
    shadow = accountLine('/etc/shadow', other);
    expect(!shadow[1].startsWith('!') && shadow[1].length > 1 && shadow[7] === '', `unlocked: ${shadow.slice(2).join(':')}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

// Both settings forms by keyboard: Enter saves, Escape drops what was typed.
async function settingsForms() {
  const { context, page, problems, settle } = await openPage(browser, kSizes[0]);
  try {
    await signIn(page);
    await page.goto(`${url}/#/settings`);
    const idle = page.locator('#session_idle_minutes');
    await idle.waitFor();
    await idle.fill('45');
    await idle.press('Enter');
    await page.getByRole('form', { name: 'general settings' }).getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
    const stored = await page.evaluate(async () => (await fetch('/api/v1/settings/security')).json());
    expect(stored.session_idle_minutes === 45, `stored ${JSON.stringify(stored)}`);
    await idle.fill('77');
    await idle.press('Escape');
    await expectValue(idle, '45', 'the idle minutes after Escape');

    await page.goto(`${url}/#/settings/mail`);
    const mail = page.getByRole('form', { name: 'mail settings' });
    const server = mail.getByLabel('Server');
    await server.waitFor();
    await settle();
    const before = await server.inputValue();
    await server.fill('mail.example.org');
    await mail.getByLabel('Port').fill('2525');
    await server.press('Escape');
    await expectValue(server, before, 'the mail server after Escape');
    const mailStored = await page.evaluate(async () => (await fetch('/api/v1/settings/mail')).json());
    expect(mailStored.host === before, `Escape stored ${JSON.stringify(mailStored)}`);
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function expectValue(field, want, what) {
  const deadline = Date.now() + 5000;
  let value = await field.inputValue();
  while (value !== want && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    value = await field.inputValue();
  }
  expect(value === want, `${what} is ${JSON.stringify(value)}, not ${JSON.stringify(want)}`);
}

async function lastAdministrator() {
  const { context, page, problems, shot, settle } = await openPage(browser, kSizes[0], process.env.TORMEL_SHOTS);
  try {
    await withToken(context);
    await usersPage(page, settle);
    await row(page, admin).getByRole('button', { name: 'Roles', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('.device-row select').waitFor();
    await settle();
    await dialog.getByRole('button', { name: 'Remove', exact: true }).click();
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    const refusal = dialog.getByRole('alert');
    await refusal.waitFor();
    const text = await refusal.textContent();
    expect(text.includes('this would leave nobody able to grant permissions; give somebody the administrator role first'), `the refusal said: ${text}`);
    await shot('user-last-administrator');
    // Nothing changed, and the dialog stays open with what was asked for.
    expect((await dialog.locator('.device-row select').count()) === 0, 'the dialog lost the removal');
    const roles = await api('GET', `/api/v1/users/${admin}/roles`);
    expect(roles.body?.assignments?.[0]?.role === 'administrator', `stored roles ${JSON.stringify(roles.body)}`);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await row(page, admin).filter({ hasText: 'administrator' }).waitFor();
    expect(problems.length === 0, `problems: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
}

// Every dialog of the users page, at both sizes, for a person to look at.
async function dialogsAtBothSizes() {
  for (const size of kSizes) {
    const { context, page, problems, shot, settle } = await openPage(browser, size, process.env.TORMEL_SHOTS);
    try {
      await withToken(context);
      await usersPage(page, settle);
      await shot('users-list');
      const dialog = page.getByRole('dialog');
      const open = async (button, name) => {
        await button.click();
        await dialog.waitFor();
        await settle();
        if (size.name === 'narrow') await fits(page, dialog, name);
        await shot(name);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      };
      await open(page.getByRole('button', { name: 'New user' }), 'user-dialog-new');
      await open(row(page, admin).getByRole('button', { name: 'E-mail', exact: true }), 'user-dialog-email');
      await open(row(page, admin).getByRole('button', { name: 'Roles', exact: true }), 'user-dialog-roles');
      await open(row(page, admin).getByRole('button', { name: 'Delete', exact: true }), 'user-dialog-delete');
      expect(problems.length === 0, `problems: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  }
}

const kPhases = {
  accounts: [
    ['roles are given, an account is made and deleted, another locked and unlocked', accounts],
    ['the settings forms by keyboard: Enter saves, Escape drops what was typed', settingsForms],
  ],
  'last-administrator': [
    ["taking the last administrator's role away is refused, and the page says why", lastAdministrator],
    ['every dialog of the users page at both sizes', dialogsAtBothSizes],
  ],
};

await runAndExit(browser, [], () => {
  if (!kPhases[phase]) throw new Error(`no phase ${phase}`);
  return runCases(kPhases[phase]);
});
