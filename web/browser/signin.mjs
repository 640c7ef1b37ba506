// Sign-in against a daemon whose sign-in service is the real tormel-authd. Started by the test
// that made the account: TORMEL_URL, TORMEL_USER and TORMEL_PASSWORD say where and who.
import { expect, kSizes, launchOrSkip, openPage, runAndExit, runCases } from './harness.mjs';

const url = process.env.TORMEL_URL;
const user = process.env.TORMEL_USER;
const password = process.env.TORMEL_PASSWORD;
// /dev/shm is read-only where this runs.
const browser = await launchOrSkip(['--disable-dev-shm-usage']);

async function signIn(page, name, secret) {
  await page.goto(`${url}/#/infrastructure`);
  const field = page.getByLabel('User name');
  await field.waitFor();
  // The keyboard alone: the name field has the focus, Tab leads on, Enter submits.
  await page.keyboard.type(name);
  await page.keyboard.press('Tab');
  await page.keyboard.type(secret);
  await page.keyboard.press('Enter');
}

await runAndExit(browser, [], () =>
  runCases([
    [
      'sign in by keyboard, sign out',
      async () => {
        const { context, page, problems } = await openPage(browser, kSizes[0]);
        try {
          await signIn(page, user, password);
          await page.locator('.user', { hasText: user }).waitFor();
          await page.getByRole('button', { name: 'Sign out' }).click();
          await page.getByLabel('User name').waitFor();
          expect(!(await page.getByText('expired').isVisible()), 'a sign-out reads as an expired session');
          expect(problems.length === 0, `problems: ${problems.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    ],
    [
      'a session deleted elsewhere is marked expired',
      async () => {
        const first = await openPage(browser, kSizes[0]);
        const second = await openPage(browser, kSizes[0]);
        try {
          await signIn(first.page, user, password);
          await first.page.locator('.user', { hasText: user }).waitFor();
          // The same session in another window ends it there.
          await second.context.addCookies(await first.context.cookies());
          await second.page.goto(`${url}/#/infrastructure`);
          await second.page.getByRole('button', { name: 'Sign out' }).click();
          await second.page.getByLabel('User name').waitFor();
          await first.page.getByRole('link', { name: 'Audit log' }).first().click();
          await first.page.getByText('Your session has expired').waitFor();
        } finally {
          await first.context.close();
          await second.context.close();
        }
      },
    ],
    [
      'a wrong password is refused, and repeated ones lock the account with the wait shown',
      async () => {
        const { context, page } = await openPage(browser, kSizes[0]);
        try {
          await signIn(page, user, 'not the password at all');
          await page.getByRole('alert').waitFor();
          const refusal = await page.getByRole('alert').textContent();
          expect(!/Too many/.test(refusal), `the first failure locked: ${refusal}`);
          for (let attempt = 2; attempt <= 5; attempt++) {
            await page.getByLabel('Password').fill('not the password at all');
            await page.getByRole('button', { name: 'Sign in' }).click();
            await page.getByRole('button', { name: 'Sign in' }).and(page.locator(':enabled')).waitFor();
          }
          // Locked now: even the right password waits.
          await page.getByLabel('Password').fill(password);
          await page.getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('alert').filter({ hasText: /Too many failed sign-in attempts\. Try again in [45] min/ }).waitFor();
        } finally {
          await context.close();
        }
      },
    ],
  ]),
);
