// A test mail sent from the settings page through a real SMTP server. Started by the test that runs
// the server: TORMEL_URL says where the daemon is, TORMEL_SMTP_PORT, TORMEL_SMTP_USER and
// TORMEL_SMTP_PASSWORD where the server listens and what it accepts, TORMEL_USER and TORMEL_PASSWORD
// the administrator who signs in.
import { expect, kSizes, launchOrSkip, openPage, runAndExit, runCases } from './harness.mjs';

const url = process.env.TORMEL_URL;
const port = process.env.TORMEL_SMTP_PORT;
const user = process.env.TORMEL_SMTP_USER;
const password = process.env.TORMEL_SMTP_PASSWORD;
const admin = process.env.TORMEL_USER;
const adminPassword = process.env.TORMEL_PASSWORD;
// /dev/shm is read-only where this runs.
const browser = await launchOrSkip(['--disable-dev-shm-usage']);

// Stores the server with `secret` as its password, then asks for a test mail.
async function configureAndSend(page, secret) {
  const form = page.getByRole('form', { name: 'mail settings' });
  await form.getByLabel('Server').fill('127.0.0.1');
  await form.getByLabel('Port').fill(port);
  await form.getByLabel('Security').selectOption('starttls');
  await form.getByLabel('User name').fill(user);
  await form.getByLabel(/^Password/).fill(secret);
  await form.getByLabel('Sender').fill('TORMEL <tormel@mail.test>');
  await form.getByRole('button', { name: 'Save' }).click();
  const outcome = form.getByRole('status').filter({ hasText: 'Saved.' }).or(form.getByRole('alert'));
  await outcome.first().waitFor();
  expect(await form.getByRole('status').filter({ hasText: 'Saved.' }).isVisible(), `not saved: ${await outcome.first().textContent()}`);
  await page.getByLabel('To', { exact: true }).fill('ops@example.org');
  await page.getByRole('button', { name: 'Send a test mail' }).click();
}

await runAndExit(browser, [], () =>
  runCases([
    [
      'a test mail is sent, and a wrong password shows the step that failed',
      async () => {
        const { context, page, problems } = await openPage(browser, kSizes[0]);
        try {
          await page.goto(`${url}/#/infrastructure`);
          await page.getByRole('button', { name: 'Sign in' }).first().click();
          await page.getByLabel('User name').fill(admin);
          await page.getByLabel('Password').fill(adminPassword);
          await page.getByLabel('Password').press('Enter');
          await page.locator('.user', { hasText: admin }).waitFor();
          await page.goto(`${url}/#/settings/mail`);
          await page.getByRole('form', { name: 'mail settings' }).waitFor();
          await configureAndSend(page, password);
          const card = page.locator('.card', { hasText: 'Test mail' });
          const sent = card.getByRole('status').filter({ hasText: 'A test mail went to ops@example.org.' });
          await sent.or(card.getByRole('alert')).first().waitFor();
          expect(await sent.isVisible(), `not sent: ${await card.getByRole('alert').textContent().catch(() => '')}`);

          await configureAndSend(page, 'not the password');
          const refusal = card.getByRole('alert');
          await refusal.waitFor();
          const text = await refusal.textContent();
          expect(text.includes(`authenticating to 127.0.0.1:${port}`), `the refusal said: ${text}`);
          expect(!(await sent.isVisible()), 'the earlier success still shows beside the failure');
          expect(!text.includes('not the password'), 'the refusal shows the password');
          expect(problems.length === 0, `problems: ${problems.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    ],
  ]),
);
