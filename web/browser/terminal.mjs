// The host terminal against a daemon whose terminals come from the real tormel-consoled. Started
// by the test that made the account: TORMEL_URL, TORMEL_USER and TORMEL_PASSWORD say where and who;
// screenshots go to TORMEL_SHOTS.
import { eventually, expect, kSizes, launchOrSkip, openPage, runAndExit, runCases } from './harness.mjs';

const url = process.env.TORMEL_URL;
const user = process.env.TORMEL_USER;
const password = process.env.TORMEL_PASSWORD;
const shots = process.env.TORMEL_SHOTS;
// /dev/shm is read-only where this runs.
const browser = await launchOrSkip(['--disable-dev-shm-usage']);

async function signIn(page) {
  await page.goto(`${url}/#/nodes/@local/console`);
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  // The name in the top bar is hidden at the narrow size.
  await page.getByLabel('User name').waitFor({ state: 'detached' });
}

// The rows the terminal shows, as text.
function screen(page) {
  return page.locator('[aria-label="host terminal"] .xterm-rows').evaluate((rows) =>
    Array.from(rows.children, (row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'),
  );
}

// Opens a terminal and gives the ticket it was opened with.
async function open(page, label) {
  const asked = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname.endsWith('/console'));
  await page.getByRole('button', { name: label }).click();
  const answer = await asked;
  expect(answer.status() === 200 || answer.status() === 201, `the terminal was refused: ${answer.status()} ${await answer.text()}`);
  const { ticket } = await answer.json();
  expect(typeof ticket === 'string' && ticket.length > 0, 'no ticket');
  return ticket;
}

async function runs(page) {
  await page.locator('.console [role=status]', { hasText: /^connected$/ }).waitFor();
  await page.locator('[aria-label="host terminal"] textarea').focus();
  await page.keyboard.type('echo $((6*7))');
  await page.keyboard.press('Enter');
  let seen = '';
  await eventually(async () => (seen = await screen(page)).split('\n').some((line) => line.trim() === '42'), 'the shell did not answer 42').catch((error) => {
    throw new Error(`${error.message.split(' (last')[0]}; the terminal shows:\n${seen}`);
  });
}

await runAndExit(browser, [], () =>
  runCases([
    [
      'a command typed in the terminal is answered, at both sizes',
      async () => {
        for (const size of kSizes) {
          const { context, page, problems, shot } = await openPage(browser, size, shots);
          try {
            await signIn(page);
            const history = await page.evaluate(() => history.length);
            const ticket = await open(page, 'Open a terminal on this host');
            await runs(page);
            await shot('host-terminal');
            // The keyboard leaves the terminal again.
            await page.keyboard.press('Shift+Tab');
            const focused = await page.evaluate(() => document.activeElement?.textContent?.trim());
            expect(focused === 'Open again', `Shift+Tab from the terminal went to ${JSON.stringify(focused)}`);
            // The ticket stays out of the address and the history.
            expect(!page.url().includes(ticket), `the ticket is in the address: ${page.url()}`);
            expect((await page.evaluate(() => history.length)) === history, 'opening the terminal added to the history');
            expect(problems.length === 0, `problems: ${problems.join('; ')}`);
          } finally {
            await context.close();
          }
        }
      },
    ],
    [
      'a ticket used once is refused the second time, with its explanation',
      async () => {
        const { context, page, shot } = await openPage(browser, kSizes[0], shots);
        try {
          await signIn(page);
          const used = await open(page, 'Open a terminal on this host');
          await runs(page);
          // The daemon is made to hand out the ticket that was just collected.
          const asking = (target) => target.pathname.endsWith('/console');
          await page.route(
            asking,
            (route) =>
              route.request().method() === 'POST'
                ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ticket: used }) })
                : route.fallback(),
          );
          await page.getByRole('button', { name: 'Open again' }).click();
          await page.getByText('That terminal is not waiting any more (each one is collected once); open another.').waitFor();
          await shot('host-terminal-reused-ticket');
          await page.unroute(asking);
          // A fresh ticket works again.
          await open(page, 'Open again');
          await runs(page);
        } finally {
          await context.close();
        }
      },
    ],
  ]),
);
