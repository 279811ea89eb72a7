// The configuration program's sheet in a browser, run by
// tests/config/test_config_browser.cpp (args.address: the printed address):
// the sheet opened by the token address, its tabs and their addresses, the
// layout at 1024x768 and 1920x1080 (every control labelled and inside its
// tab), Cancel's question answered No, a program text shown as text, the
// Service page with the gateway running, and OK
// with the gateway's restart, the busy overlay and the end.
'use strict';

const sizes = [
  { width: 1024, height: 768 },
  { width: 1920, height: 1080 },
];

async function shots(b, page, name) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    await b.shot(page, name + '-' + size.width + 'x' + size.height);
  }
}

// Controls outside the tab's panel or without a label, as texts.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const panel = document.getElementById('page').getBoundingClientRect();
    for (const e of document.querySelectorAll('#page input, #page select, #page textarea, #page button, #page .text')) {
      if (e.offsetParent === null) continue;
      const r = e.getBoundingClientRect();
      if (r.left < panel.left - 0.5 || r.right > panel.right + 0.5) problems.push('outside its tab: ' + (e.id || e.textContent));
      const labelled = e.tagName === 'BUTTON' || e.classList.contains('text') || e.labels.length > 0 || e.getAttribute('aria-label');
      if (!labelled) problems.push('no label: ' + e.id);
    }
    return problems;
  });
}

async function checkLayout(b, page) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    const problems = await layoutProblems(page);
    b.check(problems.length === 0, size.width + 'x' + size.height + ': ' + problems.join('; '));
  }
}

async function openSheet(b) {
  const page = await b.page();
  await page.setViewportSize(sizes[0]);
  await page.goto(b.args.address);
  await page.waitForSelector('.tab.active');
  return page;
}

async function openSample(b, page) {
  await page.click('.tab >> text=Sample');
  await page.waitForSelector('#c-sheet-SampleSetting');
}

module.exports = [
  {
    name: 'sheet',
    async run(b) {
      const page = await openSheet(b);
      b.check(new URL(page.url()).search === '', 'the token stayed in the address: ' + page.url());
      const titles = await page.$$eval('.tab', (tabs) => tabs.map((t) => t.textContent));
      b.report({ titles: titles.join('|'), title: await page.title() });
      const active = await page.textContent('.tab.active');
      b.check(active === 'Service', 'the sheet opened on ' + active);
      await openSample(b, page);
      b.check(new URL(page.url()).hash === '#sample', 'address ' + page.url());
      b.check((await page.textContent('label[for="c-sheet-SampleSetting"]')) === 'Sample setting:', 'label');
      b.check((await page.getAttribute('#c-sheet-SampleSetting', 'maxlength')) === '40', 'the field takes 40 characters');
      b.check((await page.textContent('.group legend')) === 'Sample settings', 'group caption');
      await checkLayout(b, page);
      await shots(b, page, 'sheet');
      // A page's own address opens it.
      await page.goto(b.url('/#web'));
      await page.waitForFunction(() => document.querySelector('.tab.active').textContent === 'Web');
    },
  },
  {
    name: 'layout-check-catches',
    async run(b) {
      const page = await openSheet(b);
      await openSample(b, page);
      await page.evaluate(() => {
        const field = document.createElement('input');
        field.id = 'planted';
        field.style.width = '5000px';
        document.getElementById('page').appendChild(field);
      });
      const problems = await layoutProblems(page);
      b.check(problems.includes('outside its tab: planted') && problems.includes('no label: planted'), problems.join('; '));
    },
  },
  {
    name: 'cancel-keeps-the-sheet',
    async run(b) {
      const page = await openSheet(b);
      await openSample(b, page);
      await page.fill('#c-sheet-SampleSetting', 'changed in the browser');
      await page.waitForFunction(() => !document.getElementById('apply').disabled);
      await page.click('#cancel');
      const box = await page.waitForSelector('.modal.box');
      b.check((await box.$eval('.box-text', (e) => e.textContent)) === 'Exit without saving configuration changes?', 'text');
      b.check((await box.$eval('.modal-title', (e) => e.textContent)) === b.args.title, 'title');
      const buttons = await box.$$eval('.modal-buttons button', (list) => list.map((e) => e.textContent));
      b.check(buttons.join('|') === 'Yes|No|Cancel', 'buttons ' + buttons.join('|'));
      b.check(await box.$eval('.box-icon', (e) => e.classList.contains('question')), 'icon');
      b.check(await page.evaluate(() => document.activeElement && document.activeElement.textContent === 'Yes'), 'focus');
      await shots(b, page, 'box');
      await page.click('.modal-buttons >> text=No');
      await page.waitForSelector('.modal', { state: 'detached' });
      b.check((await page.inputValue('#c-sheet-SampleSetting')) === 'changed in the browser', 'the edit stayed');
      // Escape asks again, Escape answers Cancel: still open.
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal.box');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
      b.check(await page.isVisible('.tab.active'), 'the sheet is still there');
    },
  },
  {
    name: 'program-text-is-text',
    async run(b) {
      const page = await openSheet(b);
      await openSample(b, page);
      await page.fill('#c-sheet-SampleSetting', '<img src=x onerror=window.hit=1>');
      await page.click('#c-sheet-SampleCheck');
      const box = await page.waitForSelector('.modal.box');
      const text = await box.$eval('.box-text', (e) => e.textContent);
      b.check(text === 'Sample setting is "<img src=x onerror=window.hit=1>".Second line.', 'text ' + text);
      b.check((await box.$$('.box-text br')).length === 1, 'the CR LF is a line break');
      b.check((await page.$$('.modal img')).length === 0, 'an image was made');
      b.check((await page.evaluate(() => window.hit)) === undefined, 'the text ran');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.modal', { state: 'detached' });
    },
  },
  {
    name: 'service-page',
    async run(b) {
      const page = await openSheet(b);
      await page.click('.tab >> text=Service');
      // The gateway runs under its host: its line turns to the running state within a tick.
      await page.waitForFunction(() => {
        const e = document.getElementById('c-sheet-gatewayStatus');
        return e && e.textContent === 'Service is Active';
      }, null, { timeout: 10000 });
      b.check((await page.textContent('#c-sheet-connections')) === 'All Connections OK', 'connections');
      b.check((await page.textContent('#c-sheet-queue')) === 'Empty', 'queue');
      await checkLayout(b, page);
      await shots(b, page, 'service');
    },
  },
  {
    name: 'ok-restarts-and-ends',
    async run(b) {
      const page = await openSheet(b);
      await openSample(b, page);
      await page.fill('#c-sheet-SampleSetting', 'from the browser');
      await page.click('label[for="c-sheet-SampleFlag"]');
      await page.waitForFunction(() => document.getElementById('c-sheet-SampleFlag').checked);
      await page.click('#ok');
      const box = await page.waitForSelector('.modal.box', { timeout: 60000 });
      const text = await box.$eval('.box-text', (e) => e.textContent);
      b.check(text === 'Configuration changes have been applied, do you wish to restart the service for the changes to take effect?', text);
      await page.click('.modal-buttons >> text=Yes');
      await page.waitForSelector('#overlay:not([hidden])', { timeout: 30000 });
      await shots(b, page, 'overlay');
      await page.waitForSelector('#ended:not([hidden])', { timeout: 240000 });
      await page.setViewportSize(sizes[0]);
      await b.shot(page, 'ended');
      b.report({ ended: await page.textContent('#ended-text') });
    },
  },
];
