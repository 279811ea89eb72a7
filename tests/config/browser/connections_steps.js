// The connections page ("SMSC") in a browser, run by
// tests/config/test_connections_browser.cpp in parts (args.only), with the
// gateway installed and running and node-smpp as the SMSC (args.smscPort,
// args.password; args.newPort a second one): the empty page, the type chooser
// and each dialog, an SMPP connection added through a failed and a passed
// test, Apply and the restart offer; the port changed; an HTTP connection
// to the gateway's own web port (args.webPort) tested with the "Qiv SMS" preset.
'use strict';

const { openSmscPage, dialog, field, box, answer, listed } = require('./smsc_page');

// Add, then the type chooser's choice index (1 SMPP, 2 HTTP, 3 UCP/EMI, 4 CIMD2).
async function addKind(b, page, index, shot) {
  await page.click('#c-sheet-add');
  const chooser = await dialog(page, 'SMSC Connection Type');
  if (shot) await b.shot(page, 'type-chooser');
  await page.click(field(chooser, 'type' + index));
  await page.waitForFunction((id) => document.getElementById(id).checked, field(chooser, 'type' + index).slice(1));
  await page.click(field(chooser, 'ok'));
  await chooser.modal.waitFor({ state: 'detached' });
}

module.exports = [
  {
    name: 'empty-page',
    async run(b) {
      const page = await openSmscPage(b);
      b.check(await page.isVisible('#c-sheet-none'), 'the empty-list text is hidden');
      b.check(!(await page.isVisible('#c-sheet-list')), 'an empty list is shown');
      b.report({ none: await page.textContent('#c-sheet-none') });
      await b.shot(page, 'smsc-empty');
    },
  },
  {
    name: 'other-dialogs',
    async run(b) {
      const page = await openSmscPage(b);
      const titles = { 3: 'UCP/EMI Connection', 4: 'CIMD2 Connection', 2: 'HTTP Connection' };
      for (const index of [3, 4, 2]) {
        await addKind(b, page, index, index === 3);
        const d = await dialog(page, titles[index]);
        await b.shot(page, 'dialog-' + titles[index].split(' ')[0].replace('/', '-').toLowerCase());
        await page.click(field(d, 'cancel'));
        await d.modal.waitFor({ state: 'detached' });
      }
      b.check((await listed(page)).length === 0, 'a cancelled dialog added an item');
    },
  },
  {
    name: 'add-smpp',
    async run(b) {
      const page = await openSmscPage(b);
      await addKind(b, page, 1, false);
      const d = await dialog(page, 'SMPP Connection');
      await page.fill(field(d, 'host'), '127.0.0.1');
      await page.fill(field(d, 'port'), String(b.args.smscPort));
      await page.fill(field(d, 'user'), 'gwuser');
      await page.fill(field(d, 'password'), 'wrong');
      await page.fill(field(d, 'systemType'), 'VMA');
      await b.shot(page, 'dialog-smpp');
      await page.click(field(d, 'advanced'));
      const advanced = await dialog(page, 'SMPP Advanced Configuration Options');
      b.check((await page.inputValue(field(advanced, 'keepAlive'))) === '58', 'keep-alive shown');
      await b.shot(page, 'dialog-smpp-advanced');
      await page.click(field(advanced, 'cancel'));
      await advanced.modal.waitFor({ state: 'detached' });
      // node-smpp refuses the password: the dialog stays open with the message.
      await page.click(field(d, 'ok'));
      let shown = await box(page);
      b.check(shown.text.startsWith('Unable to login to SMPP server with specified parameters.'), shown.text);
      await b.shot(page, 'smpp-test-failed');
      await answer(page, shown, 'ok');
      await page.fill(field(d, 'password'), b.args.password);
      await page.click(field(d, 'ok'));
      shown = await box(page);
      b.check(shown.text === 'SMPP Connection OK', shown.text);
      await answer(page, shown, 'ok');
      await d.modal.waitFor({ state: 'detached' });
      const items = await listed(page);
      b.check(items.join('|') === 'SMPP - 127.0.0.1:' + b.args.smscPort, 'listed ' + items.join('|'));
      await b.shot(page, 'smsc-listed');
    },
  },
  {
    name: 'apply-and-restart',
    async run(b) {
      const page = await openSmscPage(b);
      await page.click('#apply');
      const shown = await box(page, 15000);
      b.check(shown.text === 'Configuration changes have been applied, do you wish to restart the service for the changes to take effect?', shown.text);
      await answer(page, shown, 'yes');
      await page.waitForSelector('#overlay', { state: 'hidden', timeout: 120000 });
      b.report({ items: (await listed(page)).join('|') });
    },
  },
  {
    name: 'change-port',
    async run(b) {
      const page = await openSmscPage(b);
      await page.click('#c-sheet-list tbody tr >> nth=0');
      await page.dblclick('#c-sheet-list tbody tr >> nth=0');
      const d = await dialog(page, 'SMPP Connection');
      b.check((await page.inputValue(field(d, 'user'))) === 'gwuser', 'the stored user name is shown');
      await page.fill(field(d, 'port'), String(b.args.newPort));
      await page.click(field(d, 'ok'));
      // The gateway runs and the connection exists: asked first; No accepts without a test.
      const question = await box(page);
      b.check(question.text === 'Gateway service is active.  Do you wish to temporarily stop the service to test the SMSC connection?', question.text);
      await answer(page, question, 'no');
      await d.modal.waitFor({ state: 'detached' });
      await page.click('#apply');
      const shown = await box(page, 15000);
      b.check(shown.text.startsWith('Configuration changes have been applied'), shown.text);
      await answer(page, shown, 'yes');
      await page.waitForSelector('#overlay', { state: 'hidden', timeout: 120000 });
      b.report({ items: (await listed(page)).join('|') });
    },
  },
  {
    name: 'http-own-web-port',
    async run(b) {
      const page = await openSmscPage(b);
      await addKind(b, page, 2, false);
      const d = await dialog(page, 'HTTP Connection');
      await page.fill(field(d, 'host'), '127.0.0.1');
      await page.fill(field(d, 'port'), String(b.args.webPort));
      await page.selectOption(field(d, 'serverType'), { label: 'Custom' });
      await page.selectOption(field(d, 'serverType'), { label: 'Qiv SMS' });
      await page.waitForFunction((id) => document.getElementById(id).value.includes('@@PhoneNumber@@'), field(d, 'templateText').slice(1));
      await b.shot(page, 'dialog-http-qiv');
      await page.click(field(d, 'ok'));
      const shown = await box(page);
      b.check(shown.text === 'HTTP Connection OK.Send a test message to verify proper configuration.', shown.text);
      await answer(page, shown, 'ok');
      await d.modal.waitFor({ state: 'detached' });
      b.report({ items: (await listed(page)).join('|') });
    },
  },
];
