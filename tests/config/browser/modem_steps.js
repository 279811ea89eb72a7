// A modem added on the connections page in a browser, run by
// tests/config/test_modem_browser.cpp with the gateway running and the fake
// modem on a pseudo-terminal mapped as "COM7:": "&Add", "GSM Phone or Modem",
// "Test and Add Modem" (the self-test against the fake), the modem dialog
// with "SIM Card" and reception on, its MMS settings with the network group
// on and an operator's presets, Apply with the restart, and the statistics.
'use strict';

const { openSmscPage, dialog, field, box, answer, listed } = require('./smsc_page');

let page = null;

async function smscPage(b) {
  if (!page) page = await openSmscPage(b);
  return page;
}

async function expectBox(b, p, wanted, name) {
  const shown = await box(p);
  b.check(shown.text.replace(/\s+/g, ' ').startsWith(wanted), 'box "' + shown.text + '", wanted "' + wanted + '"');
  await answer(p, shown, name || 'ok');
}

// A step left by a failed one: its boxes and dialogs cancelled.
async function settle(p) {
  for (let i = 0; i < 5 && (await p.$('.modal')); i++) {
    await p.keyboard.press('Escape');
    await p.waitForTimeout(300);
  }
}

module.exports = [
  {
    name: 'add-modem',
    async run(b) {
      const p = await smscPage(b);
      await p.click('#c-sheet-add');
      const chooser = await dialog(p, 'SMSC Connection Type');
      await p.click(field(chooser, 'type0'));
      await p.click(field(chooser, 'ok'));
      await chooser.modal.waitFor({ state: 'detached' });
      const add = await dialog(p, 'Add Modem');
      await p.selectOption(field(add, 'modem'), { label: 'COM7:' });
      await b.shot(p, 'add-modem');
      await p.click(field(add, 'testAdd'));
      // The self-test runs behind the wait overlay.
      await p.waitForSelector('#overlay', { state: 'visible', timeout: 10000 });
      await b.shot(p, 'wait-modal');
      await expectBox(b, p, 'Initialised modem at 115200 bps');
      await expectBox(b, p, 'Modem successfully tested!');
      await add.modal.waitFor({ state: 'detached' });
      b.check((await listed(p)).join('|') === 'COM7:', 'listed ' + (await listed(p)).join('|'));
    },
  },
  {
    name: 'modem-dialog',
    async run(b) {
      const p = await smscPage(b);
      await settle(p);
      await p.click('#c-sheet-list tbody tr');
      await p.click('#c-sheet-properties');
      const d = await dialog(p, 'Modem Connection');
      if (!(await p.isChecked(field(d, 'receiveSMS')))) await p.click(field(d, 'receiveSMS'));
      await p.selectOption(field(d, 'storage'), { label: 'SIM Card' });
      await p.click(field(d, 'receiveMMS'));
      await b.shot(p, 'modem-dialog');

      // A COM port without a modem driver: the warning first, then the settings.
      await p.click(field(d, 'mmsSettings'));
      await expectBox(b, p, 'Warning: Receiving MMS messages will usually not work', 'yes');
      const mms = await dialog(p, 'MMS Settings');
      await p.click(field(mms, 'useDial'));
      await p.waitForFunction((id) => !document.getElementById(id).disabled, field(mms, 'wapGateway').slice(1));
      await b.shot(p, 'mms-settings');
      await p.click(field(mms, 'lookup'));
      const operators = await dialog(p, 'Select Operator');
      await p.waitForSelector(field(operators, 'entries') + ' tbody tr');
      await b.shot(p, 'operator-chooser');
      await p.click(field(operators, 'entries') + ' tbody tr');
      await p.click(field(operators, 'ok'));
      await operators.modal.waitFor({ state: 'detached' });
      await p.waitForFunction((id) => document.getElementById(id).value === '10.1.1.1', field(mms, 'wapGateway').slice(1));
      await b.shot(p, 'mms-settings-preset');
      await p.click(field(mms, 'cancel'));
      await mms.modal.waitFor({ state: 'detached' });

      await p.click(field(d, 'receiveMMS'));
      await p.click(field(d, 'ok'));
      await d.modal.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'apply-and-restart',
    async run(b) {
      const p = await smscPage(b);
      await settle(p);
      await p.click('#apply');
      await expectBox(b, p, 'Configuration changes have been applied, do you wish to restart the service', 'yes');
      await p.waitForSelector('#overlay', { state: 'hidden', timeout: 120000 });
    },
  },
  {
    name: 'statistics',
    async run(b) {
      const p = await smscPage(b);
      await settle(p);
      await p.click('#c-sheet-list tbody tr');
      await p.click('#c-sheet-stats');
      const d = await dialog(p, '');
      await b.shot(p, 'statistics');
      await d.modal.locator('.modal-body button >> text=OK').click();
      await d.modal.waitFor({ state: 'detached' });
    },
  },
];
