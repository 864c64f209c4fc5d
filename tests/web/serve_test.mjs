// krw serve in real browsers: Debian's Chromium (through CDP) and Firefox ESR (through WebDriver
// BiDi), headless, driven by puppeteer-core, against a real `krw serve` on a free port and real
// SQLite files. A browser that is not installed is skipped, with the reason.
//   node serve_test.mjs BUILD_DIR SOURCE_DIR
// Each case prints "ok - [BROWSER] NAME" or "not ok - [BROWSER] NAME: why"; the exit status is 1
// when one failed.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [buildDir, sourceDir] = process.argv.slice(2);
const krw = path.join(buildDir, 'krw');
const browsers = [
  { kind: 'chromium', executable: process.env.KRW_CHROMIUM || '/usr/bin/chromium' },
  { kind: 'firefox', executable: process.env.KRW_FIREFOX || '/usr/bin/firefox-esr' },
];
const top = fs.mkdtempSync(path.join(os.tmpdir(), 'krw-web-test-'));
let work = top;  // the current browser's own folder
let label = '';
// The statement's date of issue, the same for the browser's print and the command line's.
const env = { ...process.env, SOURCE_DATE_EPOCH: '1735689600' };
const returns = fs.readdirSync(path.join(sourceDir, 'db/efd'))
  .filter((name) => name.endsWith('.txt')).sort()
  .map((name) => path.join(sourceDir, 'db/efd', name));

let failures = 0;
const servers = [];
let browser = null;

async function test(name, body) {
  try {
    await body();
    console.log('ok - ' + label + name);
  } catch (e) {
    failures++;
    console.log('not ok - ' + label + name + ': ' + (e && e.stack ? e.stack : e));
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// Starts `krw serve` on a free port; resolves with its address (with the token).
function serve(db, more = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(krw, ['serve', '--db', 'sqlite:' + db, '--port', '0', ...more], { env });
    servers.push(child);
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((each) => each.includes('?token='));
      if (line) resolve(line.replace('krw serve: ', '').trim());
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('exit', (code) => reject(new Error('krw serve ended (' + code + '): ' + err)));
  });
}

function cli(...args) {
  return execFileSync(krw, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
}

async function newPage(errors) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  page.on('dialog', async (dialog) => {
    if (dialog.type() === 'confirm') return dialog.accept();
    errors.push('dialog: ' + dialog.message());
    return dialog.dismiss();
  });
  return page;
}

const textOf = (page, selector) => page.$eval(selector, (node) => node.textContent);

// What `probe(arg)` gives in the preview frame once it is not null. The sandboxed frame may live
// in a process of its own, and each navigation replace it: it is looked up afresh each time.
async function inPreview(page, probe, arg, what) {
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      const frame = await (await page.$('#preview')).contentFrame();
      const value = frame ? await frame.evaluate(probe, arg) : null;
      if (value !== null && value !== undefined) return value;
    } catch (e) {
      // the frame was replaced while it was read
    }
    if (Date.now() > deadline) throw new Error(what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function waitForFile(file, seconds) {
  for (let i = 0; i < seconds * 10; i++) {
    // Chromium writes a download to NAME.crdownload, Firefox to NAME.part, then renames it.
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload') && !fs.existsSync(file + '.part')
      && fs.statSync(file).size > 0) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('no download ' + file);
}

// Starts `kind` headless, its downloads saved to `downloads` without asking.
async function launch(kind, executable, downloads) {
  if (kind === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox', executablePath: executable, headless: true,
      extraPrefsFirefox: {
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.download.start_downloads_in_tmp_dir': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/pdf,application/zip,text/csv,text/plain,'
          + 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        'pdfjs.disabled': true,
      },
    });
  }
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + path.join(work, 'profile')];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: executable, headless: true, args });
}

async function main(kind, executable) {
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  browser = await launch(kind, executable, downloads);

  const db = path.join(work, 'book.db');
  const address = await serve(db);
  const errors = [];
  const page = await newPage(errors);
  if (kind === 'chromium') {
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }

  await test('the token leaves the address bar for a cookie the page cannot read', async () => {
    await page.goto(address, { waitUntil: 'networkidle0' });
    const url = new URL(page.url());
    assert(url.search === '' && url.pathname === '/', 'address bar: ' + page.url());
    assert((await page.evaluate(() => document.cookie)) === '', 'the cookie is readable by the page');
    assert((await textOf(page, '#companies')).includes('Nenhuma'), 'an empty book');
  });

  await test('the demo returns uploaded through the page fill the book with both companies and 12 months each', async () => {
    const input = await page.$('#files');
    await input.uploadFile(...returns);
    await page.click('#import-button');
    await page.waitForFunction(() => document.getElementById('import-status').textContent.startsWith('Importado')
      || document.getElementById('import-status').className === 'error', { timeout: 60000 });
    const status = await textOf(page, '#import-status');
    assert(status.startsWith('Importado'), 'status: ' + status);
    const lines = await page.$$eval('#import-lines li', (items) => items.map((item) => item.textContent));
    assert(lines.length === returns.length, lines.length + ' summary lines');
    assert(lines.every((line) => /^\d{14}_2024-\d\d\.txt: empresa [12] /.test(line)), 'summary: ' + lines[0]);
    await page.waitForFunction(() => document.querySelectorAll('#companies .company').length === 2);
    const months = await page.$$eval('#companies .company', (sections) => sections.map((section) =>
      Array.from(section.querySelectorAll('table')[0].tBodies[0].rows).map((row) => row.cells[0].textContent)));
    const year = Array.from({ length: 12 }, (_, i) => String(i + 1).padStart(2, '0') + '/2024');
    for (const list of months) assert(JSON.stringify(list) === JSON.stringify(year), 'months: ' + list);
    // Each month's row ties to its file's summary line: units, records and the three sums.
    const rows = await page.$$eval('#companies .company', (sections) => sections.map((section) =>
      Array.from(section.querySelectorAll('table')[0].tBodies[0].rows).map((row) =>
        Array.from(row.cells).map((cell) => cell.textContent))));
    for (const line of lines) {
      const m = line.match(/empresa (\d+) .*?, (\d\d\/2024), original, (\d+) unidades?, F200 (\d+), F205 (\d+), F210 (\d+), VL_TOT_REC ([\d.]+,\d\d), VL_PIS ([\d.]+,\d\d), VL_COFINS ([\d.]+,\d\d)/);
      assert(m, 'summary: ' + line);
      const row = rows[Number(m[1]) - 1].find((cells) => cells[0] === m[2]);
      assert(JSON.stringify(row.slice(4, 11)) === JSON.stringify(m.slice(3, 10)),
        'row ' + row + ' against ' + line);
    }
  });

  await test('the unit register of a company, narrowed by the search box', async () => {
    await page.click('button[data-tab=units]');
    await page.waitForFunction(() => document.querySelectorAll('#units-table tbody tr').length > 0);
    const all = await page.$$eval('#units-table tbody tr', (rows) => rows.length);
    const status = await textOf(page, '#units-status');
    assert(status === all + ' de ' + all + ' unidades', 'status: ' + status);
    const first = await page.$$eval('#units-table tbody tr', (rows) => Array.from(rows[0].cells).map((cell) => cell.textContent));
    assert(first[0] === '1' && first[7] === '01/2024' && /^\d{2}\/2024$/.test(first[8]), 'first unit: ' + first);
    const contract = first[4];
    await page.type('#units-search', contract);
    const shown = await page.$$eval('#units-table tbody tr', (rows) => rows.map((row) => row.cells[4].textContent));
    assert(shown.length >= 1 && shown.length < all && shown.every((text) => text.includes(contract)),
      shown.length + ' of ' + all + ' for ' + contract);
    await page.$eval('#units-search', (node) => { node.value = ''; node.dispatchEvent(new Event('input')); });
  });

  await test('the year printed in the page downloads the PDF the command line prints', async () => {
    await page.click('button[data-tab=print]');
    await page.type('#param-pDataInicial', '01/01/2024');
    await page.type('#param-pDataFinal', '31/12/2024');
    await page.click('button[data-format=pdf]');
    const file = path.join(downloads, 'demonstrativo.pdf');
    await waitForFile(file, 60);
    const expected = path.join(work, 'cli.pdf');
    cli('print', '--db', 'sqlite:' + db, '--param', 'pDataInicial=01/01/2024', '--param',
      'pDataFinal=31/12/2024', '--output', expected);
    const text = (pdf) => execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    assert(text(file).includes('Total Geral'), 'no totals in the download');
    assert(text(file) === text(expected), 'the downloaded PDF differs from the command line\'s');
  });

  await test('"um arquivo por empresa" downloads one ZIP of the files the command line splits into', async () => {
    await page.click('#split');
    await page.click('button[data-format=pdf]');
    const file = path.join(downloads, 'demonstrativos-pdf.zip');
    await waitForFile(file, 60);
    await page.click('#split');
    const unzipped = path.join(work, 'unzipped');
    const split = path.join(work, 'split');
    fs.mkdirSync(split);
    execFileSync('unzip', ['-q', file, '-d', unzipped]);
    cli('print', '--db', 'sqlite:' + db, '--param', 'pDataInicial=01/01/2024', '--param',
      'pDataFinal=31/12/2024', '--format', 'pdf', '--split', 'empresa', '--output-dir', split);
    const names = fs.readdirSync(unzipped).sort();
    assert(names.length === 2 && JSON.stringify(names) === JSON.stringify(fs.readdirSync(split).sort()),
      'entries: ' + names);
    const text = (pdf) => execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    for (const name of names) {
      assert(text(path.join(unzipped, name)) === text(path.join(split, name)), name + ' differs');
    }
  });

  await test('the workbook, CSV and text downloads are the command line\'s files', async () => {
    for (const [format, name] of [['csv', 'demonstrativo.csv'], ['text', 'demonstrativo.txt'], ['xlsx', 'demonstrativo.xlsx']]) {
      await page.click('button[data-format=' + format + ']');
      const file = path.join(downloads, name);
      await waitForFile(file, 60);
      const expected = path.join(work, 'cli-' + name);
      cli('print', '--db', 'sqlite:' + db, '--param', 'pDataInicial=01/01/2024', '--param',
        'pDataFinal=31/12/2024', '--format', format, '--output', expected);
      // The workbook's sheets, its ZIP's stamps aside; the other two byte for byte.
      const content = (file) => (format === 'xlsx'
        ? execFileSync('unzip', ['-p', file, 'xl/worksheets/*.xml', 'xl/sharedStrings.xml'], { maxBuffer: 1 << 28 }).toString()
        : fs.readFileSync(file, 'utf8'));
      assert(content(file).length > 1000, name + ' is nearly empty');
      assert(content(file) === content(expected), name + ' differs from the command line\'s');
      assert((await textOf(page, '#print-status')) === 'Pronto: ' + name, await textOf(page, '#print-status'));
    }
  });

  await test('the preview shows the statement a page at a time, sandboxed in the page', async () => {
    await page.click('button[data-format=html]');
    await page.waitForFunction(() => !document.getElementById('preview').hidden, { timeout: 60000 });
    assert((await page.$eval('#preview', (node) => node.getAttribute('sandbox'))) === '', 'not sandboxed');
    const htmlFile = path.join(work, 'cli.html');
    cli('print', '--db', 'sqlite:' + db, '--param', 'pDataInicial=01/01/2024', '--param',
      'pDataFinal=31/12/2024', '--output', htmlFile);
    const html = fs.readFileSync(htmlFile, 'utf8');
    const pages = html.split('\n<div class="page"').length - 1;
    assert((await textOf(page, '#preview-page')) === 'Página 1 de ' + pages, await textOf(page, '#preview-page'));
    // The page the frame shows, once it is page `n` alone.
    const shown = (n) => inPreview(page, (id) => {
      const pages = document.querySelectorAll('.page');
      return pages.length === 1 && pages[0].id === id ? pages[0].textContent : null;
    }, 'p' + n, 'page ' + n + ' is not shown alone');
    await shown(1);
    await page.click('#preview-last');
    await page.waitForFunction((n) => document.getElementById('preview').src.endsWith('?page=' + n), {}, pages);
    // The last page closes the last company: its totals and the lines to sign.
    const last = await shown(pages);
    assert(last.includes('Total da empresa') && last.includes('Responsável pela empresa'),
      'no totals on the last page');
    await page.$eval('#preview-number', (node) => { node.value = '2'; });
    await page.click('#preview-go button');
    await page.waitForFunction(() => document.getElementById('preview').src.endsWith('?page=2'));
    await shown(2);
  });

  await test('a date typed 2024-01-31 shows the intake\'s message beside its field', async () => {
    await page.$eval('#param-pDataInicial', (node) => { node.value = ''; });
    await page.type('#param-pDataInicial', '2024-01-31');
    await page.click('button[data-format=pdf]');
    await page.waitForFunction(() => document.getElementById('param-pDataInicial-error').textContent !== '');
    const message = await textOf(page, '#param-pDataInicial-error');
    assert(message === "parâmetro pDataInicial (Data inicial): '2024-01-31' não é uma data válida (dd/mm/aaaa)",
      'message: ' + message);
    assert((await page.$eval('#param-pDataInicial', (node) => node.getAttribute('aria-invalid'))) === 'true', 'not marked');
    assert((await textOf(page, '#param-pDataFinal-error')) === '', 'the other field marked too');
    // The refused print takes the focus to the field it names (the check on leaving the field
    // may have shown the message first).
    await page.waitForFunction(() => document.activeElement.id === 'param-pDataInicial', { timeout: 5000 })
      .catch(() => { throw new Error('the focus is not on the field'); });
  });

  await test('a month removed after the confirmation leaves the book, and the statement\'s totals with it', async () => {
    await page.click('button[data-tab=book]');
    // The tab reads the book afresh: its buttons are made again once the answer is in.
    await page.waitForNetworkIdle({ idleTime: 300 });
    const currentMonths = (company) => page.$$eval('#companies .company', (sections, i) =>
      Array.from(sections[i].querySelectorAll('table')[0].tBodies[0].rows).map((row) => row.cells[0].textContent), company);
    assert((await currentMonths(0)).includes('01/2024'), 'no 01/2024 to remove');
    await page.click('button[aria-label="Remover 01/2024 da empresa 1"]');
    await page.waitForFunction(() => document.getElementById('import-status').textContent !== ''
      && !document.getElementById('import-status').textContent.startsWith('Importado'), { timeout: 30000 });
    const status = await textOf(page, '#import-status');
    assert(status === 'Mês 01/2024 removido.', 'status: ' + status);
    const lines = await page.$$eval('#import-lines li', (items) => items.map((item) => item.textContent));
    assert(lines.length === 1 && lines[0].startsWith("empresa 1, 01/2024: removido ('52888242000167_2024-01.txt'), F200 20, ")
      && lines[0].includes('VL_TOT_REC 141.102,71'), 'lines: ' + lines);
    // The book is read again once the removal answered.
    await page.waitForFunction(() => {
      const sections = document.querySelectorAll('#companies .company');
      return sections.length === 2 && sections[0].querySelectorAll('table').length === 2;
    }, { timeout: 30000 });
    const months = await currentMonths(0);
    assert(months.length === 11 && !months.includes('01/2024'), 'months: ' + months);
    assert((await currentMonths(1)).length === 12, 'the other company changed');
    // The entry stays in the book, removed.
    const history = await page.$$eval('#companies .company', (sections) =>
      Array.from(sections[0].querySelectorAll('table')[1].tBodies[0].rows).map((row) =>
        Array.from(row.cells).map((cell) => cell.textContent)));
    assert(history.length === 1 && history[0][0] === '01/2024' && history[0][2] === '52888242000167_2024-01.txt'
      && history[0][12] === 'removida', 'history: ' + JSON.stringify(history));
    assert(!(await page.$('button[aria-label="Remover 01/2024 da empresa 1"]')), 'the removed month can be removed again');
    assert((await page.evaluate(() => document.activeElement.id)) === 'import-status', 'the focus is lost');
    // The year printed in the page again: the command line's print of the database as it is now,
    // not the one before.
    const before = path.join(work, 'cli.pdf');
    const file = path.join(downloads, 'demonstrativo.pdf');
    fs.rmSync(file, { force: true });
    await page.click('button[data-tab=print]');
    await page.$eval('#param-pDataInicial', (node) => { node.value = '01/01/2024'; });
    await page.click('button[data-format=pdf]');
    await waitForFile(file, 60);
    const after = path.join(work, 'cli-after.pdf');
    cli('print', '--db', 'sqlite:' + db, '--param', 'pDataInicial=01/01/2024', '--param',
      'pDataFinal=31/12/2024', '--output', after);
    const text = (pdf) => execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    // Each company's F200 totals: the line after its "Total da empresa".
    const totals = (pdf) => text(pdf).split('\n').filter((line, i, all) => i > 0 && all[i - 1].includes('Total da empresa')).join('\n');
    assert(text(file) === text(after), 'the downloaded PDF differs from the command line\'s');
    assert(totals(file) !== totals(before) && totals(file) !== '', 'the totals did not change');
  });

  // Keyboard only: Tab from the first control reaches every field and button of the header and
  // of the panel shown, each with its focus showing; Enter and Space (' ') act.
  await test('keyboard only: Tab reaches every control with its focus shown, Enter and Space act', async () => {
    // A tab of its own, the only one (Firefox gives a second tab's keys to the first), that no
    // mouse has touched (the focus shows after keys, not after clicks).
    await page.close();
    const asked = [];
    const keys = await browser.newPage();
    keys.on('pageerror', (e) => errors.push('page error: ' + e.message));
    keys.on('dialog', async (dialog) => {
      asked.push(dialog.message());
      await dialog.dismiss();
    });
    await keys.goto(address, { waitUntil: 'networkidle0' });
    await keys.waitForFunction(() => document.querySelectorAll('#companies .company').length === 2);
    // Marks the controls shown (in page order) and puts the focus on the first one.
    const mark = () => keys.evaluate(() => {
      const shown = Array.from(document.querySelectorAll('button, input, select, a[href], iframe, [tabindex]'))
        .filter((node) => node.getClientRects().length > 0 && !node.disabled && node.tabIndex >= 0);
      shown.forEach((node, i) => { node.dataset.key = String(i); });
      shown[0].focus();
      return shown.map((node) => node.id || node.getAttribute('aria-label') || node.textContent.trim());
    });
    const focused = () => keys.evaluate(() => {
      const node = document.activeElement;
      if (!node || node.dataset.key === undefined) return null;
      const style = getComputedStyle(node);
      return { key: Number(node.dataset.key), tag: node.tagName,
        shows: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    });
    // Tabs through the whole panel: every control reached, every focus but the frame's shown.
    const walk = async (panel) => {
      const controls = await mark();
      const reached = new Set([0]);
      const hidden = [];
      for (let i = 0; i < controls.length + 10 && reached.size < controls.length; i++) {
        await keys.keyboard.press('Tab');
        const at = await focused();
        if (!at) continue;
        reached.add(at.key);
        if (!at.shows && at.tag !== 'IFRAME') hidden.push(controls[at.key]);
      }
      const missed = controls.filter((_, i) => !reached.has(i));
      assert(missed.length === 0, panel + ': Tab does not reach ' + missed.join(', '));
      assert(hidden.length === 0, panel + ': no visible focus on ' + [...new Set(hidden)].join(', '));
      return controls;
    };
    // Tabs until `selector` has the focus.
    const tabTo = async (selector) => {
      for (let i = 0; i < 120; i++) {
        // The window's own focus too: past the last control Tab may leave for the browser's bar.
        if (await keys.evaluate((s) => document.hasFocus() && document.activeElement.matches(s), selector)) return;
        await keys.keyboard.press('Tab');
      }
      throw new Error('Tab never reaches ' + selector);
    };
    const shownPanel = () => keys.evaluate(() => Array.from(document.querySelectorAll('.panel'))
      .filter((panel) => !panel.hidden).map((panel) => panel.id).join());

    const book = await walk('Escriturações');
    assert(book.includes('files') && book.includes('import-button')
      && book.filter((name) => name.startsWith('Remover ')).length === 23, 'controls: ' + book);
    // Enter on a month's "Remover" asks first; the answer "no" leaves the month.
    await mark();
    await tabTo('button[aria-label="Remover 02/2024 da empresa 1"]');
    await keys.keyboard.press('Enter');
    for (let i = 0; i < 50 && asked.length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 100));
    assert(asked.length === 1 && asked[0].startsWith('Remover o mês 02/2024 da empresa 1'), 'asked: ' + asked);
    assert(await keys.$('button[aria-label="Remover 02/2024 da empresa 1"]'), 'removed without a yes');

    await mark();
    await tabTo('button[data-tab=print]');
    await keys.keyboard.press('Enter');
    assert((await shownPanel()) === 'print', 'Enter on the tab shows ' + await shownPanel());
    const form = await walk('Imprimir');
    for (const name of ['param-pDataInicial', 'param-pDataFinal', 'param-pListarInfo-0', 'split']) {
      assert(form.includes(name), 'the form has no ' + name + ': ' + form);
    }
    for (const label of ['Visualizar', 'PDF', 'XLSX', 'CSV', 'Texto']) {
      assert(form.includes(label), 'no button ' + label);
    }
    // Space ticks a box; Enter in a field prints the preview.
    await mark();
    await tabTo('#param-pListarInfo-1');
    await keys.keyboard.press(' ');
    assert(!(await keys.$eval('#param-pListarInfo-1', (node) => node.checked)), 'Space left the box ticked');
    await keys.keyboard.press(' ');
    assert(await keys.$eval('#param-pListarInfo-1', (node) => node.checked), 'Space did not tick the box');
    await mark();
    await tabTo('#param-pDataInicial');
    await keys.keyboard.type('01/01/2024');
    await keys.keyboard.press('Tab');
    await keys.keyboard.type('31/12/2024');
    await keys.keyboard.press('Enter');
    await keys.waitForFunction(() => !document.getElementById('preview').hidden, { timeout: 30000 });
    await walk('Imprimir, com a visualização');

    await mark();
    await tabTo('button[data-tab=units]');
    await keys.keyboard.press(' ');
    assert((await shownPanel()) === 'units', 'Space on the tab shows ' + await shownPanel());
    await keys.waitForFunction(() => document.querySelectorAll('#units-table tbody tr').length > 0);
    const register = await walk('Unidades');
    assert(register.includes('units-company') && register.includes('units-search'), 'controls: ' + register);
  });

  // 200 % zoom of a window 1280 px wide: a viewport of 640 CSS pixels, two device pixels each.
  await test('at 200 % zoom of a 1280 px window no page scrolls sideways and nothing is cut', async () => {
    const zoomed = await browser.newPage();
    zoomed.on('pageerror', (e) => errors.push('page error: ' + e.message));
    await zoomed.setViewport({ width: 640, height: 480, deviceScaleFactor: 2 });
    await zoomed.goto(address, { waitUntil: 'networkidle0' });
    await zoomed.waitForFunction(() => document.querySelectorAll('#companies .company').length === 2);
    for (const tab of ['book', 'print', 'units']) {
      await zoomed.click('button[data-tab=' + tab + ']');
      if (tab === 'print') {
        await zoomed.type('#param-pDataInicial', '01/01/2024');
        await zoomed.type('#param-pDataFinal', '31/12/2024');
        await zoomed.click('button[data-format=html]');
        await zoomed.waitForFunction(() => !document.getElementById('preview').hidden, { timeout: 30000 });
      }
      if (tab === 'units') {
        await zoomed.waitForFunction(() => document.querySelectorAll('#units-table tbody tr').length > 0);
      }
      const problems = await zoomed.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const found = [];
        if (document.documentElement.scrollWidth > width) {
          found.push('the page is ' + document.documentElement.scrollWidth + ' px wide in ' + width);
        }
        const outside = (rect) => rect.width > 0 && (rect.left < -0.5 || rect.right > width + 0.5);
        // Every text in the window, but a wide table's cells, which scroll in their own box; its
        // caption stays in view.
        const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = texts.nextNode(); node; node = texts.nextNode()) {
          const parent = node.parentElement;
          if (!node.textContent.trim() || parent.getClientRects().length === 0) continue;
          if (parent.closest('.scroll') && !parent.closest('caption')) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          if (Array.from(range.getClientRects()).some(outside)) {
            found.push('"' + node.textContent.trim().slice(0, 40) + '" goes past the window');
          }
        }
        for (const control of document.querySelectorAll('button, input, select, iframe, .scroll, progress')) {
          if (control.parentElement.closest('.scroll')) continue;
          if (outside(control.getBoundingClientRect())) found.push((control.id || control.textContent) + ' goes past the window');
        }
        return found.slice(0, 5);
      });
      assert(problems.length === 0, tab + ': ' + problems.join('; '));
    }
    await zoomed.close();
  });

  await test('no page error and no dialog in the session', async () => {
    assert(errors.length === 0, errors.join('; '));
  });

  const generator = path.join(buildDir, 'krw_bench_gen');
  if (!fs.existsSync(generator)) {
    console.log('ok - a long print shows its progress and stops when cancelled # skipped: no krw_bench_gen in this build');
  } else await test('a long print shows its progress and stops when cancelled', async () => {
    const big = path.join(work, 'big.db');
    execFileSync(generator, ['--units', '20000', '--out', big,
      '--schema', path.join(sourceDir, 'db/schema.sql')], { stdio: 'ignore' });
    const other = await serve(big);
    const seen = [];
    const third = await newPage(seen);
    await third.goto(other, { waitUntil: 'networkidle0' });
    await third.click('button[data-tab=print]');
    await third.type('#param-pDataInicial', '01/01/2024');
    await third.type('#param-pDataFinal', '31/12/2024');
    await third.click('button[data-format=pdf]');
    await third.waitForFunction(() => !document.getElementById('print-cancel').hidden);
    await third.waitForFunction(() => /^Imprimindo: unidades \d+ de 20000$/.test(
      document.getElementById('print-status').textContent), { timeout: 30000 });
    const started = Date.now();
    await third.click('#print-cancel');
    await third.waitForFunction(() => document.getElementById('print-status').className === 'error', { timeout: 30000 });
    assert((await textOf(third, '#print-status')) === 'impressão cancelada', 'status: ' + await textOf(third, '#print-status'));
    assert(Date.now() - started < 5000, 'the cancel took ' + (Date.now() - started) + ' ms');
    assert(await third.$eval('#download', (node) => node.hidden), 'a download was offered');
    assert(seen.length === 0, seen.join('; '));
  });

  await test('returns dropped on the page are imported; an upload over the limit says so', async () => {
    const dropped = path.join(work, 'dropped.db');
    const other = await serve(dropped, ['--upload-limit', '1']);
    const seen = [];
    const fifth = await newPage(seen);
    await fifth.goto(other, { waitUntil: 'networkidle0' });
    const two = returns.filter((file) => file.includes('_2024-03')).map((file) =>
      ({ name: path.basename(file), text: fs.readFileSync(file, 'latin1') }));
    assert(two.length === 2, 'returns: ' + two.length);
    // A drop as the browser gives it: the files in the event's DataTransfer.
    await fifth.$eval('#drop', (zone, files) => {
      const data = new DataTransfer();
      for (const file of files) {
        const bytes = Uint8Array.from(file.text, (c) => c.charCodeAt(0));
        data.items.add(new File([bytes], file.name, { type: 'text/plain' }));
      }
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, two);
    await fifth.waitForFunction(() => document.getElementById('import-status').textContent.startsWith('Importado')
      || document.getElementById('import-status').className === 'error', { timeout: 30000 });
    assert((await textOf(fifth, '#import-status')) === 'Importado: 2 arquivos.', await textOf(fifth, '#import-status'));
    await fifth.waitForFunction(() => document.querySelectorAll('#companies .company').length === 2);
    // The same two dropped again: nothing changes, and the status does not call them imported.
    await fifth.$eval('#import-status', (node) => { node.textContent = ''; });
    await fifth.$eval('#drop', (zone, files) => {
      const data = new DataTransfer();
      for (const file of files) {
        const bytes = Uint8Array.from(file.text, (c) => c.charCodeAt(0));
        data.items.add(new File([bytes], file.name, { type: 'text/plain' }));
      }
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, two);
    await fifth.waitForFunction(() => /^(Nada|Importado)/.test(document.getElementById('import-status').textContent)
      || document.getElementById('import-status').className === 'error', { timeout: 30000 });
    assert((await textOf(fifth, '#import-status')) === 'Nada mudou: 2 arquivos já importados.', await textOf(fifth, '#import-status'));
    // 2 MB of a file through the picker, over the server's limit of 1 MB.
    const big = path.join(work, 'grande.txt');
    fs.writeFileSync(big, 'x'.repeat(2 << 20));
    await (await fifth.$('#files')).uploadFile(big);
    await fifth.click('#import-button');
    await fifth.waitForFunction(() => document.getElementById('import-status').className === 'error', { timeout: 30000 });
    assert((await textOf(fifth, '#import-status')) === 'envio grande demais: o limite é de 1 MB; importe os arquivos em partes',
      'status: ' + await textOf(fifth, '#import-status'));
    assert(!(await fifth.$eval('#import-button', (node) => node.disabled)), 'the button stays disabled');
    assert(seen.length === 0, seen.join('; '));
    await fifth.close();
  });

  await test('a long import shows its progress and, cancelled, changes nothing', async () => {
    // A year of one company's returns, about 60 MB.
    const year = path.join(work, 'year');
    execFileSync(path.join(buildDir, 'krw_efd_gen'), ['--dir', year, '--units', '6000'], { stdio: 'ignore' });
    const files = fs.readdirSync(year).sort().map((name) => path.join(year, name));
    const empty = path.join(work, 'cancelled.db');
    const other = await serve(empty);
    const seen = [];
    const fourth = await newPage(seen);
    await fourth.goto(other, { waitUntil: 'networkidle0' });
    await (await fourth.$('#files')).uploadFile(...files);
    await fourth.click('#import-button');
    await fourth.waitForFunction(() => /^Importando: arquivo \d+ de 12, .*: linha \d+ de \d+$/.test(
      document.getElementById('import-status').textContent), { timeout: 60000 });
    assert(!(await fourth.$eval('#import-progress', (node) => node.hidden)), 'no progress bar');
    await fourth.click('#import-cancel');
    await fourth.waitForFunction(() => document.getElementById('import-status').className === 'error', { timeout: 30000 });
    assert((await textOf(fourth, '#import-status')) === 'importação cancelada; nada mudou',
      'status: ' + await textOf(fourth, '#import-status'));
    await fourth.waitForFunction(() => document.getElementById('companies').textContent.includes('Nenhuma'));
    assert(!fs.existsSync(empty), 'the cancelled import left a database');
    assert(seen.length === 0, seen.join('; '));
    await fourth.close();
  });

  // A database whose names are markup: every page shows them as text, and no script runs.
  await test('names that are markup show as text and run nothing', async () => {
    const hostile = path.join(work, 'hostile.db');
    cli('import', '--db', 'sqlite:' + hostile, ...returns);
    const script = '<script>window.__krwInjected = 1</script>';
    const image = '"><img src=x onerror="window.__krwInjected = 2">';
    execFileSync('sqlite3', [hostile,
      "UPDATE EMPRESA SET NOME = '" + script + "' WHERE CODIGOEMPRESA = 1;" +
      "UPDATE EMPRESA SET NOME = '" + image.replaceAll("'", "''") + "' WHERE CODIGOEMPRESA = 2;" +
      "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = '" + image.replaceAll("'", "''") + "' WHERE CODIGOEMPRESA = 1;"]);
    const other = await serve(hostile);
    const seen = [];
    const second = await newPage(seen);
    await second.goto(other, { waitUntil: 'networkidle0' });
    await second.waitForFunction(() => document.querySelectorAll('#companies .company').length === 2);
    const titles = await second.$$eval('#companies h3', (nodes) => nodes.map((node) => node.textContent));
    assert(titles[0] === 'Empresa 1 — ' + script + ' (CNPJ 52888242000167)', 'title: ' + titles[0]);
    assert(titles[1].includes(image), 'title: ' + titles[1]);
    await second.click('button[data-tab=units]');
    await second.waitForFunction(() => document.querySelectorAll('#units-table tbody tr').length > 0);
    const developments = await second.$$eval('#units-table tbody tr', (rows) => rows.map((row) => row.cells[2].textContent));
    assert(developments.every((text) => text === image), 'development: ' + developments[0]);
    await second.click('button[data-tab=print]');
    await second.type('#param-pDataInicial', '01/01/2024');
    await second.type('#param-pDataFinal', '31/12/2024');
    await second.click('button[data-format=html]');
    await second.waitForFunction(() => !document.getElementById('preview').hidden, { timeout: 60000 });
    const first = await inPreview(second, () => (document.querySelector('.page') ? document.body.textContent : null),
      null, 'no preview');
    assert(first.includes(script) && first.includes(image), 'the names are not shown as text in the preview');
    await second.click('#preview-last');
    await inPreview(second, () => (document.body && document.body.textContent.includes('Responsável pela empresa') ? true : null),
      null, 'no last page');
    const injected = await second.evaluate(() => window.__krwInjected);
    const framed = await inPreview(second, () => String(window.__krwInjected), null, 'no frame');
    assert(injected === undefined && framed === 'undefined', 'a script ran: ' + injected + ' ' + framed);
    const images = await second.$$eval('img', (nodes) => nodes.length);
    assert(images === 0, images + ' images made from data');
    assert((await inPreview(second, () => document.querySelectorAll('img, script').length, null, 'no frame')) === 0,
      'markup in the preview');
    assert(seen.length === 0, seen.join('; '));
  });
}

for (const { kind, executable } of browsers) {
  label = '[' + kind + '] ';
  if (!fs.existsSync(executable)) {
    console.log('ok - ' + label + 'every case # skipped: no ' + kind + ' at ' + executable);
    continue;
  }
  work = path.join(top, kind);
  fs.mkdirSync(work);
  try {
    await main(kind, executable);
  } catch (e) {
    failures++;
    console.log('not ok - ' + label + 'setup: ' + (e && e.stack ? e.stack : e));
  } finally {
    if (browser) await browser.close().catch(() => {});
    browser = null;
    for (const child of servers.splice(0)) child.kill('SIGTERM');
  }
}
fs.rmSync(top, { recursive: true, force: true });
process.exit(failures === 0 ? 0 : 1);
