// The web menu in a browser: what each account sees by its web menu option
// and credit balance, the text form through to the submission page, and the
// multimedia form's upload. Run by tests/gateway/test_web_menu_browser.cpp,
// which made the accounts (args.accounts) and checks the queue files.
'use strict';

const sections = ['text-menu', 'heavy-menu', 'mms-menu', 'wap-menu', 'advanced-menu'];

module.exports = [
  {
    name: 'menu-per-option',
    async run(b) {
      for (const account of b.args.accounts) {
        const page = await b.page({ username: account.user, password: account.password });
        const response = await page.goto(b.url('/'));
        b.check(response.status() === 200, `${account.user}: status ${response.status()}`);
        const shown = {};
        for (const id of sections) shown[id] = (await page.locator('#' + id).count()) > 0;
        const credits = (await page.locator('#credits b').count()) > 0 ? await page.locator('#credits b').innerText() : null;
        const source = await response.text();
        b.report({ user: account.user, shown, credits, markers: source.includes('@@') });
        await b.shot(page, 'menu-' + account.user);
      }
    },
  },
  {
    name: 'text-submission',
    async run(b) {
      const account = b.args.accounts[0];
      const page = await b.page({ username: account.user, password: account.password });
      await page.goto(b.url('/'));
      await page.click('text=Text message');
      await page.fill('input[name=PhoneNumber]', b.args.recipient);
      await page.fill('input[name=Sender]', '4711');
      await page.fill('textarea[name=Text]', b.args.text);
      await b.shot(page, 'text-form');
      await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
      const body = await page.locator('body').innerText();
      await b.shot(page, 'text-submitted');
      b.check(body.includes('Message Submitted'), 'no submission page: ' + body);
      const id = /MessageID=([^,\s]+)/.exec(body);
      b.check(id, 'no MessageID on the page: ' + body);
      b.check((await page.locator('a', { hasText: 'Continue' }).count()) === 1, 'no Continue link');
      b.report({ messageId: id[1] });
    },
  },
  {
    name: 'multimedia-upload',
    async run(b) {
      // An account whose option keeps the multimedia block.
      const account = b.args.accounts.find((a) => a.user === b.args.multimediaAccount);
      const page = await b.page({ username: account.user, password: account.password });
      await page.goto(b.url('/mms.htm'));
      await page.fill('input[name=PhoneNumber]', b.args.recipient);
      await page.fill('textarea[name=MMSText]', 'picture');
      await page.setInputFiles('input[name=MMSImageFile]', b.args.picture);
      await b.shot(page, 'mms-form');
      await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
      const body = await page.locator('body').innerText();
      await b.shot(page, 'mms-submitted');
      b.report({ submitted: body.includes('Message Submitted'), notBuilt: body.includes('Not Implemented') });
    },
  },
];
