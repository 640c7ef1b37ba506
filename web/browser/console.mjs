// An Execution Space's console in Debian's chromium, against a real tormeld and the real System/370
// engine running a guest that asks for a name and answers. Started by the test that wrote the
// guest's volume: TORMEL_VOLUME (the CKD volume), TORMEL_BIN (the build's bin directory),
// TORMEL_ARTIFACTS (where screenshots go). Exits 77 when no browser is installed.
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { Daemon, eventually, expect, kPatience, kArtifacts as artifacts, kBin as bin, kSizes, launchOrSkip, localNode, openPage, runAndExit, runCases, s370Definition } from './harness.mjs';

const volume = process.env.TORMEL_VOLUME;
expect(volume, 'TORMEL_VOLUME names no volume');

// Larger than a paste message may be, so the page has to cut it; lines the console takes whole.
const kPasteLines = Array.from({ length: 1600 }, (_, index) => `PASTE ${String(index).padStart(5, '0')} `.padEnd(64, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'[index % 26]));
const kPaste = kPasteLines.join('\n') + '\n';

const browser = await launchOrSkip(['--no-first-run', '--disable-dev-shm-usage']);
const daemon = new Daemon(bin);
await runAndExit(browser, [daemon], async () => {
  const space = await startGuest(daemon);
  const consoleUrl = `${daemon.url}/#/execution-spaces/${space.id}/console`;
  const consoleLog = join(daemon.state, 'execution-spaces', space.id, 'console.log');
  // One browser window, two tabs: the cases go on with the guest where the last one left it.
  const tabs = await openConsoleTabs(consoleUrl);
  try {
    return await runCases([
      ['the backlog shows, a typed name is answered, and a second tab sees the same output', () => nameAnswered(tabs)],
      ['a server close shows its code, and the reconnect does not double the output', () => serverClose(tabs[0])],
      ['a 100 KiB paste keeps the session and arrives whole in the console log', () => paste(tabs[0], consoleLog)],
      ['the console view at both sizes', () => sizes(consoleUrl)],
      ['the keyboard alone types in the console and opens the network drawing', () => keyboardWalk(space, consoleLog)],
      ['an engine stopped ends the session, and the view comes back once to say it is not running', () => stopped(tabs[0], space)],
    ]);
  } finally {
    await tabs[0].context.close();
  }
});

// A pool over the volume's directory, an Execution Space that loads from it, activated and
// loaded: the guest has asked for its name before any browser looks.
async function startGuest(target) {
  const local = await localNode(target);
  const pool = await target.api('POST', `/api/v1/nodes/${local.id}/storage-pools`, { name: 'guest', kind: 'dir', path: dirname(resolve(volume)) });
  expect(pool.status === 201 || pool.status === 200, `the pool answered ${pool.status}: ${JSON.stringify(pool.body)}`);
  const created = await target.api('POST', `/api/v1/nodes/${local.id}/execution-spaces`, {
    ...s370Definition('asker', [
      { id: 'dasd0', name: 'res', kind: 's370-dasd', pool: 'guest', volume: basename(volume), format: 'raw', devno: '150' },
      { id: 'prt', name: 'printer', kind: 's370-printer', devno: '00e' },
    ]),
    system_load: { boot_device: 'dasd0' },
  });
  expect(created.status === 201, `creation answered ${created.status}: ${JSON.stringify(created.body)}`);
  const id = created.body.id;
  for (const action of ['activate', 'system-load']) {
    const done = await target.api('POST', `/api/v1/execution-spaces/${id}/${action}`);
    expect(done.status === 200, `${action} answered ${done.status}: ${JSON.stringify(done.body)}`);
  }
  const log = join(target.state, 'execution-spaces', id, 'console.log');
  await eventually(() => readFileSync(log, 'latin1').includes('NAME? '), 'the guest did not ask for a name');
  return created.body;
}

// Every WebSocket the page makes, and the size of every message it sends, for the cases to look at.
function recordSockets() {
  const Native = window.WebSocket;
  window.tormelSockets = [];
  window.tormelSent = [];
  window.tormelClosed = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.tormelSockets.push(this);
      this.addEventListener('close', (event) => window.tormelClosed.push(event.code));
    }

    send(data) {
      window.tormelSent.push(typeof data === 'string' ? new TextEncoder().encode(data).length : data.byteLength);
      super.send(data);
    }
  };
}

async function openConsoleTabs(url) {
  const first = await openPage(browser, kSizes[0], artifacts);
  await first.context.addInitScript(recordSockets);
  const second = { page: await first.context.newPage() };
  return [first, second].map((tab) => ({ ...first, ...tab, url }));
}

// The rows the terminal shows, as text.
function screen(page) {
  return page.locator('[aria-label=console] .xterm-rows').evaluate((rows) =>
    Array.from(rows.children, (row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'),
  );
}

function count(text, part) {
  return text.split(part).length - 1;
}

async function shows(page, part, message, timeout = kPatience) {
  let last = '';
  await eventually(async () => (last = await screen(page)).includes(part), `${message}; the console shows:\n${last}`, timeout).catch(async (error) => {
    throw new Error(`${error.message.split(' (last')[0]}; the console shows:\n${await screen(page).catch(() => '?')}`);
  });
}

async function connected(page) {
  await page.locator('.console [role=status]', { hasText: /^connected$/ }).waitFor();
}

async function nameAnswered([first, second]) {
  await first.page.goto(first.url);
  await connected(first.page);
  // Asked before anybody looked: only the backlog can show it.
  await shows(first.page, 'NAME?', 'the backlog did not show the question');
  await first.page.locator('[aria-label=console] textarea').focus();
  await first.page.keyboard.type('ZOE');
  await first.page.keyboard.press('Enter');
  await shows(first.page, 'HELLO ZOE', 'the guest did not answer');
  await first.shot('console-answered');

  await second.page.goto(second.url);
  await connected(second.page);
  await shows(second.page, 'HELLO ZOE', 'the second tab did not see the backlog');
  // New output reaches both tabs; the guest says goodbye and stops.
  await first.page.locator('[aria-label=console] textarea').focus();
  await first.page.keyboard.type('QUIT');
  await first.page.keyboard.press('Enter');
  for (const tab of [first, second]) await shows(tab.page, 'BYE', 'the goodbye did not reach both tabs');
  const seen = await screen(second.page);
  expect(/NAME\? ZOE\s+HELLO ZOE\s+QUIT\s+BYE/.test(seen), `the second tab shows:\n${seen}`);
  await second.page.close();
  expect(first.problems.length === 0, `problems: ${first.problems.join('; ')}`);
}

async function serverClose(tab) {
  const { page } = tab;
  const before = await page.evaluate(() => window.tormelSockets.length);
  // A message over the limit, which the page itself never sends: the daemon ends the session.
  await page.evaluate(() => window.tormelSockets.at(-1).send(new Uint8Array(40000)));
  const code = await eventually(() => page.evaluate(() => window.tormelClosed.at(-1)), 'the daemon did not close the connection');
  await shows(page, `[connection closed: ${code}`, `the close code ${code} was not written`);
  await eventually(() => page.evaluate((count) => window.tormelSockets.length > count, before), 'the view did not reconnect on its own');
  await connected(page);
  await shows(page, 'BYE', 'the backlog did not come back');
  const seen = await screen(page);
  for (const line of ['NAME? ZOE', 'HELLO ZOE', 'QUIT', 'BYE']) {
    expect(count(seen, line) === 1, `"${line}" shows ${count(seen, line)} times after the reconnect:\n${seen}`);
  }
  expect(!seen.includes('[connection closed'), `the old session's output stayed:\n${seen}`);
  await tab.shot('console-reconnected');
}

async function paste(tab, consoleLog) {
  const { page } = tab;
  const sockets = await page.evaluate(() => window.tormelSockets.length);
  await page.evaluate(() => (window.tormelSent.length = 0));
  const logBefore = readFileSync(consoleLog, 'latin1').length;
  // As the browser hands a paste to the terminal.
  await page.locator('[aria-label=console] textarea').evaluate((area, text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, kPaste);
  const sent = await page.evaluate(() => window.tormelSent.slice());
  expect(sent.length >= 4 && sent.every((size) => size <= 32768), `the paste went in messages of ${sent.join(', ')} bytes`);
  expect(sent.reduce((sum, size) => sum + size, 0) === kPaste.length, `${sent.reduce((sum, size) => sum + size, 0)} of ${kPaste.length} bytes sent`);
  // The console echoes every line it takes, so the log holds the paste whole and in order.
  const echoed = kPasteLines.join('\r\n') + '\r\n';
  await eventually(() => readFileSync(consoleLog, 'latin1').slice(logBefore).includes(echoed), 'the paste did not arrive whole in the console log');
  await shows(page, kPasteLines.at(-1), 'the last pasted line did not show');
  // The same session still takes what is typed.
  await page.locator('[aria-label=console] textarea').focus();
  await page.keyboard.type('AFTER');
  await page.keyboard.press('Enter');
  await eventually(() => readFileSync(consoleLog, 'latin1').endsWith(`${kPasteLines.at(-1)}\r\nAFTER\r\n`), 'typing after the paste did not reach the console');
  expect((await page.evaluate(() => window.tormelSockets.length)) === sockets, 'the paste ended the session');
  expect(!(await screen(page)).includes('[connection closed'), 'the paste closed the connection');
  await connected(page);
  await tab.shot('console-pasted');
}

async function sizes(url) {
  for (const size of kSizes) {
    const { context, page, shot, settle, problems } = await openPage(browser, size, artifacts);
    try {
      await page.goto(url);
      await connected(page);
      await shows(page, 'AFTER', 'the backlog did not show');
      await settle();
      await shot('console');
      const box = await page.locator('[aria-label=console] .xterm-screen').boundingBox();
      expect(box && box.x + box.width <= size.width, `the terminal is wider than the window at ${size.width}`);
      expect(problems.length === 0, `problems: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  }
}

// Presses Tab (or Shift+Tab) until the focused element satisfies `wanted`, given its tag, text,
// link and class.
async function tabUntil(page, wanted, back = false) {
  for (let step = 0; step < 150; step++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      return {
        text: element?.textContent?.trim() ?? '',
        href: element?.getAttribute('href') ?? '',
        className: typeof element?.className === 'string' ? element.className : '',
      };
    });
    if (wanted(focused)) return;
  }
  throw new Error('Tab never reached the element');
}

async function keyboardWalk(space, consoleLog) {
  for (const size of kSizes) {
    const { context, page, shot, problems } = await openPage(browser, size, artifacts);
    try {
      await page.goto(`${daemon.url}/#/execution-spaces/${space.id}`);
      await page.locator('h1 .state').waitFor();
      await tabUntil(page, (focused) => focused.text === 'console' && focused.href.includes('/console'));
      await page.keyboard.press('Enter');
      await connected(page);
      await tabUntil(page, (focused) => focused.className.includes('xterm-helper-textarea'));
      const typed = `KEYS${size.name.toUpperCase()}`;
      await page.keyboard.type(typed);
      await page.keyboard.press('Enter');
      await shows(page, typed, 'the typed line did not show');
      await eventually(() => readFileSync(consoleLog, 'latin1').endsWith(`${typed}\r\n`), 'the typed line did not reach the console');
      // Out of the terminal again, back to the Node in the navigation, on to its drawing.
      if (size.name === 'narrow') {
        // The navigation hides behind its button at this width.
        await tabUntil(page, (focused) => focused.text === 'Menu', true);
        await page.keyboard.press('Enter');
        await tabUntil(page, (focused) => /^#\/nodes\/[^/]+\/overview$/.test(focused.href));
      } else {
        await tabUntil(page, (focused) => /^#\/nodes\/[^/]+\/overview$/.test(focused.href), true);
      }
      await page.keyboard.press('Enter');
      await page.locator('h1', { hasText: 'Node' }).waitFor();
      await tabUntil(page, (focused) => focused.text === 'network' && focused.href.includes('/nodes/'));
      await page.keyboard.press('Enter');
      await tabUntil(page, (focused) => focused.text === 'Show the network drawing');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.locator('.react-flow__node').first().waitFor();
      await shot('topology-keyboard');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(problems.length === 0, `problems: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  }
}

// A fresh view: the first tab's own reconnect went on the server close above.
async function stopped(first, space) {
  const page = await first.context.newPage();
  try {
    await page.goto(first.url);
    await connected(page);
    const stop = await daemon.api('POST', `/api/v1/execution-spaces/${space.id}/force-stop`, { force: true });
    expect(stop.status === 200, `force-stop answered ${stop.status}: ${JSON.stringify(stop.body)}`);
    // The daemon ends the session with a normal close: nothing to write, but the view asks again.
    await page.locator('.console [role=status]', { hasText: /^not running$/ }).waitFor({ timeout: kPatience });
    expect((await page.evaluate(() => window.tormelClosed.at(-1))) === 1000, 'the session did not end with a normal close');
    await page.getByRole('button', { name: 'Reconnect' }).waitFor();
    await page.screenshot({ path: join(artifacts ?? tmpdir(), 'console-not-running-wide.png'), fullPage: true });
  } finally {
    await page.close();
  }
  // Opened afresh, the view says so at once, without trying the connection.
  const again = await first.context.newPage();
  try {
    await again.goto(first.url);
    await again.locator('.console [role=status]', { hasText: /^not running$/ }).waitFor();
    expect((await again.evaluate(() => window.tormelSockets.length)) === 0, 'the view tried to attach to a console that is not running');
  } finally {
    await again.close();
  }
}
