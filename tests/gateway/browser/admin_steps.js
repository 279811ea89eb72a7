// The administration index in a browser: the login, the index page with its
// static files, and the form choosing a page. Run by
// tests/gateway/test_admin_frame.cpp (args.user, args.password).
'use strict';

module.exports = [
  {
    name: 'index',
    async run(b) {
      const page = await b.page({ username: b.args.user, password: b.args.password });
      const response = await page.goto(b.url('/ADMIN'));
      b.check(response.status() === 200, 'status ' + response.status());
      b.check(await page.locator('img[alt=QivSMS]').evaluate((img) => img.naturalWidth > 0), 'the logo did not load');
      await b.shot(page, 'admin-index');
      b.report({ title: await page.title() });
    },
  },
  {
    name: 'choose-status',
    async run(b) {
      const page = await b.page({ username: b.args.user, password: b.args.password });
      await page.goto(b.url('/ADMIN'));
      await page.check('input[value=Status]');
      await Promise.all([page.waitForNavigation(), page.click('input[name=AdminSelectOption]')]);
      await b.shot(page, 'admin-status-chosen');
      b.report({ body: (await page.locator('body').innerText()).slice(0, 200) });
    },
  },
  {
    name: 'refused-without-login',
    async run(b) {
      // Fetched, not shown: a browser without credentials gives up on the 401.
      const page = await b.page();
      const response = await page.request.get(b.url('/ADMIN'));
      b.check(response.status() === 401, 'status ' + response.status());
      b.check((response.headers()['www-authenticate'] || '').includes('QivSMS Administration'), 'realm');
    },
  },
];
