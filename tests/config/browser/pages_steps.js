// The Service page, its dialogs, the SMS Users, Web and SSL/TLS pages in a
// browser, run by tests/config/test_pages_browser.cpp (args: address, the
// gateway's SMPP port, the link that cannot connect, the SMPP session flag
// folder, the alert
// recipient, the source folder; only: the steps of this run). Planted texts
// ("<img src=x onerror=window.__x=1>") must stay text: window.__x stays
// undefined.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const PROBE = '<img src=x onerror=window.__x=1>';

const size = { width: 1024, height: 768 };
let page = null;

async function sheet(b) {
  if (page) return page;
  page = await b.page();
  await page.setViewportSize(size);
  await page.goto(b.args.address);
  await page.waitForSelector('.tab.active');
  return page;
}

async function text(p, id) {
  return p.textContent('#c-sheet-' + id);
}

async function waitText(p, id, wanted, timeout) {
  try {
    await p.waitForFunction(
      ([id, wanted]) => {
        const e = document.getElementById('c-sheet-' + id);
        return e && e.textContent === wanted;
      },
      [id, wanted],
      { timeout: timeout || 15000 },
    );
  } catch (error) {
    const now = await p.textContent('#c-sheet-' + id).catch(() => '(none)');
    throw new Error('waited for ' + id + ' "' + wanted + '", it reads "' + now + '"');
  }
}

async function clean(b, p) {
  b.check((await p.evaluate(() => window.__x)) === undefined, 'a planted text ran');
  b.check((await p.$$('img[src="x"]')).length === 0, 'a planted text made an image');
}

// A step left by a failed one: its boxes and dialogs cancelled.
async function settle(p) {
  for (let i = 0; i < 5 && (await p.$('.modal')); i++) {
    await p.keyboard.press('Escape');
    await p.waitForTimeout(300);
  }
}

// A wait that says what it waited for.
async function until(p, what, predicate, arg, timeout) {
  try {
    await p.waitForFunction(predicate, arg, { timeout: timeout || 15000 });
  } catch (error) {
    throw new Error('waited for ' + what + ': ' + error.message.split('\n')[0]);
  }
}

// The dialog on top, opened by a click on the sheet's button.
async function dialog(p, button) {
  await p.click('#c-sheet-' + button);
  return p.waitForSelector('.modal.dialog');
}

// The topmost dialog: its window id, for its fields' ids.
async function topDialog(p) {
  const modal = p.locator('#modals .modal.dialog').last();
  await modal.waitFor();
  return { modal, id: await modal.getAttribute('data-window') };
}
const field = (d, id) => '#c-' + d.id + '-' + id;

async function closeDialog(p, label) {
  await p.click('.modal.dialog .modal-body button >> text=' + label);
  await p.waitForSelector('.modal', { state: 'detached' });
}

function client(b) {
  const node = spawn(
    'node',
    [path.join(b.args.source, 'tests/smpp/server_client.js'), '--port', String(b.args.smpp), '--system-id', 'alice',
      '--password', 'pw', '--bind', 'transceiver', '--hold', '1'],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  node.bound = new Promise((resolve, reject) => {
    let seen = '';
    node.stdout.on('data', (chunk) => {
      seen += chunk;
      if (seen.includes('"bind_resp"')) resolve();
    });
    node.on('exit', () => reject(new Error('the client ended: ' + seen)));
  });
  return node;
}

module.exports = [
  {
    name: 'status-page',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      b.check((await p.textContent('.tab.active')) === 'Service', 'the sheet opened elsewhere');
      await waitText(p, 'gatewayStatus', 'Service is Active', 30000);
      await waitText(p, 'queue', '25', 20000);
      await waitText(p, 'connections', 'ERROR', 60000);
      const detail = await p.inputValue('#c-sheet-connectionsDetail');
      b.check(detail.startsWith(b.args.link + ' : '), 'detail ' + JSON.stringify(detail));
      b.check(await p.$eval('#c-sheet-connections', (e) => e.classList.contains('red')), 'the word is not red');
      b.check(!(await p.$eval('#c-sheet-gatewayStatus', (e) => e.classList.contains('red'))), 'the gateway is red');
      // A peer's reply in a route's error file comes back as it was written.
      b.check(detail.includes('PAVO Route r1 : ' + PROBE), 'the planted route error: ' + JSON.stringify(detail));
      await clean(b, p);
      await b.shot(p, 'status-red');
    },
  },
  {
    name: 'smpp-clients',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      const clients = [client(b), client(b)];
      try {
        await Promise.all(clients.map((c) => c.bound));
        await waitText(p, 'smppClients', '2', 45000);
        await dialog(p, 'smppView');
        await p.waitForSelector('.modal.dialog tbody tr');
        const rows = await p.$$eval('.modal.dialog tbody tr', (list) => list.map((r) => r.textContent));
        b.check(rows.length === 1 && rows[0] === 'alice2 connections', 'clients ' + JSON.stringify(rows));
        await p.click('.modal.dialog tbody tr');
        await until(p, 'the details', () => /Connections:/.test((document.querySelector('.modal.dialog textarea') || {}).value || ''));
        await b.shot(p, 'smpp-clients');
        await closeDialog(p, 'OK');
      } finally {
        for (const c of clients) c.kill('SIGTERM');
      }
      await waitText(p, 'smppClients', '0', 60000);
    },
  },
  {
    // A live session's flag whose account name is markup: listed as text.
    name: 'smpp-client-probe',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      // Locked before it is moved in, so the page never finds it unheld and removes it.
      const spare = path.join(b.args.flags, '..', 'probe-flag');
      fs.writeFileSync(spare, '');
      // Its own process group, so the end of the session takes the lock and the sleep with it.
      const holder = spawn('flock', [spare, '-c', 'echo locked; exec sleep 120'],
        { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
      try {
        await new Promise((resolve, reject) => {
          holder.stdout.on('data', resolve);
          holder.on('exit', () => reject(new Error('flock ended')));
        });
        fs.renameSync(spare, path.join(b.args.flags, '127.0.0.1-1-SMPP-' + PROBE + '.FLG'));
        await waitText(p, 'smppClients', '1', 30000);
        await dialog(p, 'smppView');
        await p.waitForSelector('.modal.dialog tbody tr');
        const cells = await p.$$eval('.modal.dialog tbody tr td', (list) => list.map((c) => c.textContent));
        b.check(cells[0] === PROBE, 'the planted account: ' + JSON.stringify(cells));
        await clean(b, p);
        await b.shot(p, 'smpp-client-probe');
        await closeDialog(p, 'OK');
      } finally {
        process.kill(-holder.pid, 'SIGTERM');
      }
      await waitText(p, 'smppClients', '0', 30000);
    },
  },
  {
    name: 'event-log',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await dialog(p, 'eventLog');
      await p.waitForSelector('.modal.dialog tbody tr');
      const lines = await p.$$eval('.modal.dialog tbody tr', (list) => list.map((r) => r.textContent));
      b.check(lines.some((l) => l.endsWith(' - Error: planted <img src=x onerror=window.__x=1>')), 'the planted event');
      b.check(lines.some((l) => l.includes(" - Error: Error initializing SMSC Interface '" + b.args.link + "'")),
        'the link event: ' + JSON.stringify(lines.slice(0, 5)));
      await clean(b, p);
      await b.shot(p, 'event-log');
      await closeDialog(p, 'OK');
    },
  },
  {
    name: 'alerts',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await dialog(p, 'alerts');
      const d = await topDialog(p);
      b.check(!(await p.isEnabled(field(d, 'recipient'))), 'the recipient open while alerts are off');
      await p.click(field(d, 'enable'));
      await p.fill(field(d, 'recipient'), b.args.recipient);
      await b.shot(p, 'alerts');
      // Written on OK: the gateway mails its next alert there once restarted.
      await closeDialog(p, 'OK');
    },
  },
  {
    name: 'queue-viewer',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await dialog(p, 'queueView');
      await p.waitForSelector('.modal.dialog tbody tr');
      const rows = await p.$$('.modal.dialog tbody tr');
      b.check(rows.length === 25, rows.length + ' rows');
      const cells = await p.$$eval('.modal.dialog tbody td', (list) => list.map((c) => c.textContent));
      b.check(cells.includes('<img src=x onerror=window.__x=1>'), 'the planted account: ' + JSON.stringify(cells.slice(0, 6)));
      await clean(b, p);
      // Two rows chosen with Ctrl: both marked, and Delete asks for both.
      await rows[1].click();
      await rows[3].click({ modifiers: ['Control'] });
      await p.waitForFunction(() => document.querySelectorAll('.modal.dialog tbody tr.selected').length === 2);
      await b.shot(p, 'queue-viewer');
      await p.click('.modal.dialog .modal-body button >> text=Delete');
      const box = await p.waitForSelector('.modal.box');
      b.check((await box.$eval('.box-text', (e) => e.textContent)) === 'Delete 2 messages?', 'question');
      await p.click('.modal.box .modal-buttons >> text=No');
      await p.waitForSelector('.modal.box', { state: 'detached' });
      // One chosen and deleted.
      await (await p.$$('.modal.dialog tbody tr'))[0].click();
      await p.waitForFunction(() => document.querySelectorAll('.modal.dialog tbody tr.selected').length === 1);
      await p.click('.modal.dialog .modal-body button >> text=Delete');
      await p.waitForSelector('.modal.box');
      await p.click('.modal.box .modal-buttons >> text=Yes');
      await p.waitForFunction(() => document.querySelectorAll('.modal.dialog tbody tr').length === 24);
      await closeDialog(p, 'Close');
    },
  },
  {
    name: 'log-chooser',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await dialog(p, 'viewLogs');
      await p.waitForSelector('.modal.dialog tbody tr');
      await b.shot(p, 'log-chooser');
      // The chosen log: plain text that runs nothing, sent from the file as it stood.
      await p.click('.modal.dialog tbody tr');
      await p.click('.modal.dialog .modal-body button >> text=Open');
      await p.waitForSelector('.modal', { state: 'detached' });
      const link = await p.waitForSelector('#files a.file');
      const answer = await p.request.get(new URL(await link.getAttribute('href'), p.url()).href);
      const headers = answer.headers();
      b.check(answer.status() === 200, 'status ' + answer.status());
      b.check(headers['content-type'] === 'text/plain', 'type ' + headers['content-type']);
      b.check(headers['x-content-type-options'] === 'nosniff', 'nosniff');
      b.check(/sandbox/.test(headers['content-security-policy'] || ''), 'csp ' + headers['content-security-policy']);
      b.check(Number(headers['content-length']) === (await answer.body()).length && (await answer.text()).includes('127.0.0.1'),
        'body ' + (await answer.text()).slice(0, 200));
    },
  },
  {
    name: 'users-page',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await p.click('.tab >> text=SMS Users');
      await p.waitForSelector('#c-sheet-users tbody tr');
      b.check((await p.textContent('#c-sheet-users .list-where')) === '1\u2013100 of 1101', 'pager');
      // Typed characters find the first account beginning with them, on its page.
      await p.click('#c-sheet-users tbody tr');
      await p.keyboard.type('user05');
      await p.waitForFunction(() => {
        const row = document.querySelector('#c-sheet-users tbody tr.selected');
        return row && row.textContent.startsWith('user0500');
      });
      await b.shot(p, 'users-found');
      await p.dblclick('#c-sheet-users tbody tr.selected');
      const d = await topDialog(p);
      b.check((await p.inputValue(field(d, 'userName'))) === 'user0500', 'the dialog of another account');
      await b.shot(p, 'account-dialog');
      // In use: a name typed, the credit switched on and credits to add.
      await p.fill(field(d, 'fullName'), 'Typed in the dialog');
      b.check(!(await p.isEnabled(field(d, 'creditsToAdd'))), 'credits open while the credit is off');
      await p.click(field(d, 'credit'));
      await until(p, 'the credits field', (id) => !document.getElementById(id).disabled, field(d, 'creditsToAdd').slice(1));
      await p.fill(field(d, 'creditsToAdd'), '50');
      await b.shot(p, 'account-dialog-in-use');
      await closeDialog(p, 'Cancel');
      await p.click('#c-sheet-stats');
      await p.waitForSelector('.modal.dialog');
      await b.shot(p, 'statistics');
      await closeDialog(p, 'OK');
      await p.click('.tab >> text=Service');
      await p.waitForSelector('#c-sheet-gatewayStatus');
    },
  },
  {
    // The Web page without a certificate, SMPP Options, the SSL/TLS page
    // before and after one is generated, the Web page with it.
    name: 'web-and-ssl',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await p.click('.tab >> text=Web');
      await p.waitForSelector('#c-sheet-webPort');
      b.check(!(await p.isVisible('#c-sheet-webPortSSL')), 'an SSL port without a certificate');
      await b.shot(p, 'web-no-certificate');
      await p.click('#c-sheet-smppOptions');
      const options = await topDialog(p);
      await p.waitForSelector(field(options, 'maxConnections'));
      await b.shot(p, 'smpp-options');
      await closeDialog(p, 'Cancel');

      await p.click('.tab >> text=SSL/TLS');
      await p.waitForSelector('#c-sheet-generate');
      const before = await p.textContent('#c-sheet-serverText');
      await b.shot(p, 'ssl-before');
      await p.click('#c-sheet-generate');
      const d = await topDialog(p);
      for (const [id, value] of [['host', 'gw.example.com'], ['email', 'ops@example.com'], ['company', 'Browser Made Ltd'],
        ['country', 'GB'], ['password', 'pa ss'], ['password2', 'pa ss']]) {
        await p.fill(field(d, id), value);
      }
      await b.shot(p, 'ssl-generate');
      await p.click(field(d, 'ok'));
      await d.modal.waitFor({ state: 'detached', timeout: 60000 });
      await until(p, 'the page to name the certificate', (was) => document.getElementById('c-sheet-serverText').textContent !== was, before);
      b.report({ before, after: await p.textContent('#c-sheet-serverText'), signed: await p.textContent('#c-sheet-signedText') });
      await b.shot(p, 'ssl-after');

      await p.click('.tab >> text=Web');
      await p.waitForSelector('#c-sheet-webPortSSL', { state: 'visible' });
      await b.shot(p, 'web-certificate');
      await p.click('.tab >> text=Service');
      await p.waitForSelector('#c-sheet-gatewayStatus');
    },
  },
  {
    name: 'stop-and-start',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      await p.click('#c-sheet-gatewayStop');
      await waitText(p, 'gatewayStatus', 'Service is NOT Active', 90000);
      b.check(await p.$eval('#c-sheet-gatewayStatus', (e) => e.classList.contains('red')), 'not red when stopped');
      b.check((await text(p, 'connections')) === 'Service is NOT active', 'connections when stopped');
      await b.shot(p, 'stopped');
      await p.click('#c-sheet-gatewayStart');
      try {
        await waitText(p, 'gatewayStatus', 'Service is Active', 120000);
      } catch (error) {
        await b.shot(p, 'start-failed');
        const box = await p.$('.modal.box .box-text');
        throw new Error(error.message + (box ? '; a box says: ' + (await box.textContent()) : ''));
      }
      b.check(!(await p.$eval('#c-sheet-gatewayStatus', (e) => e.classList.contains('red'))), 'red once started');
    },
  },
  {
    // Run alone with StatusDialogEnabled=No: the short form and its event log.
    name: 'short-service',
    async run(b) {
      const p = await sheet(b);
      await settle(p);
      // No status lines here: the running service shows in its boxes and buttons.
      await until(p, 'the running gateway', () => document.getElementById('c-sheet-gatewayService').checked &&
        document.getElementById('c-sheet-gatewayStart').disabled && !document.getElementById('c-sheet-gatewayStop').disabled);
      for (const id of ['gatewayStatus', 'connections', 'queue', 'smppClients', 'counters', 'viewLogs']) {
        b.check(!(await p.$('#c-sheet-' + id)), id + ' on the short form');
      }
      await b.shot(p, 'short-service');
      await dialog(p, 'eventLog');
      await p.waitForSelector('.modal.dialog tbody tr');
      await clean(b, p);
      await b.shot(p, 'short-service-event-log');
      await closeDialog(p, 'OK');
    },
  },
];
