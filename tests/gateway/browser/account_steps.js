// The gateway account and multimedia user pages in a browser: create, edit,
// rename, credits, delete with the delete password, the group lists and the
// statistics. Run by tests/gateway/test_admin_accounts_browser.cpp in phases
// (args.only), which makes and checks the files between them. args.modify
// and args.remove are the administrator's modify and delete passwords.
'use strict';

function admin(b, password) {
  return b.page({ username: 'admin', password: password || b.args.modify });
}

async function submit(page, name) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(`input[name=${name}]`)]);
  return response;
}

async function listPage(b, path, password) {
  const page = await admin(b, password);
  await page.goto(b.url(path));
  return page;
}

async function text(page) {
  return page.locator('body').innerText();
}

module.exports = [
  {
    name: 'create-account',
    async run(b) {
      const page = await listPage(b, '/ADMIN/SMSUSERS');
      await submit(page, 'CreateSMSUser');
      b.check(await page.isChecked('input[name=EnableWebLogin]'), 'web login not ticked on a new account');
      b.check(await page.isChecked('input[name=EnableCreditBalance]'), 'credit balance not ticked on a new account');
      await page.fill('input[name=NewUserName]', 'acme');
      await page.fill('input[name=Password]', 'Secret1');
      await page.fill('input[name=ConfirmPassword]', 'secret1');
      await page.fill('input[name=FullName]', 'Acme <Ltd> & "Co"');
      await page.fill('input[name=ForcedSenderAddress]', '123456789012345678901234567890');
      await page.fill('input[name=RestrictIPAddress]', '127.0.0.1');
      await page.fill('input[name=RecipientAddresses]', '4477*,!44771');
      await page.fill('input[name=ThrottleSpeed]', '10/1');
      await page.check('input[name=EnableSmppLogin]');
      await page.check('input[name=EnableSmtpLogin]');
      await page.selectOption('select[name=WebOptions]', '179');
      await b.shot(page, 'account-new');
      await submit(page, 'SaveSMSUser');
      const selected = await page.locator('select[name=DefinedSMSUsers] option:checked').allInnerTexts();
      b.check(selected.length === 1 && selected[0] === 'acme - Acme <Ltd> & "Co"', 'selected: ' + selected);
      await b.shot(page, 'account-list');
    },
  },
  {
    name: 'edit-account',
    async run(b) {
      const page = await listPage(b, '/ADMIN/SMSUSERS');
      await page.selectOption('select[name=DefinedSMSUsers]', { label: 'acme - Acme <Ltd> & "Co"' });
      await submit(page, 'EditSMSUser');
      const values = {};
      for (const name of ['NewUserName', 'Password', 'FullName', 'ForcedSenderAddress', 'RecipientAddresses',
                          'ThrottleSpeed', 'RestrictIPAddress'])
        values[name] = await page.inputValue(`input[name=${name}]`);
      values.WebOptions = await page.inputValue('select[name=WebOptions]');
      values.balance = await page.locator('#CreditBalance').innerText();
      await b.shot(page, 'account-edit');
      b.report(values);
    },
  },
  {
    name: 'rename-account',
    async run(b) {
      const page = await listPage(b, '/ADMIN/SMSUSERS');
      await page.selectOption('select[name=DefinedSMSUsers]', { index: 0 });
      await submit(page, 'EditSMSUser');
      await page.fill('input[name=NewUserName]', 'beta');
      await page.fill('input[name=RecipientAddresses]', '9999*');
      await submit(page, 'SaveSMSUser');
      const selected = await page.locator('select[name=DefinedSMSUsers] option:checked').allInnerTexts();
      b.check(selected.length === 1 && selected[0].startsWith('beta'), 'selected: ' + selected);
    },
  },
  {
    name: 'add-credits',
    async run(b) {
      const page = await listPage(b, '/ADMIN/SMSUSERS');
      await page.selectOption('select[name=DefinedSMSUsers]', { index: 0 });
      await submit(page, 'EditSMSUser');
      for (const credits of ['10', '50']) {
        await page.fill('input[name=CreditsToAdd]', credits);
        await submit(page, 'SaveSMSUser');
        b.check((await text(page)).includes('Credits Updated'), 'no "Credits Updated" after ' + credits);
      }
      await b.shot(page, 'account-credits');
      b.report({ balance: await page.locator('#CreditBalance').innerText() });
    },
  },
  {
    name: 'delete-account',
    async run(b) {
      // Admitted with the modify password, the delete is refused with its own realm.
      let page = await listPage(b, '/ADMIN/SMSUSERS');
      await page.selectOption('select[name=DefinedSMSUsers]', { index: 0 });
      // The empty 401 page fails the navigation: its response is what counts.
      const [refused] = await Promise.all([
        page.waitForResponse((r) => r.request().method() === 'POST'),
        page.click('input[name=DeleteSMSUser]', { noWaitAfter: true }),
      ]);
      b.check(refused.status() === 401, 'status ' + refused.status());
      const realm = refused.headers()['www-authenticate'] || '';
      b.check(realm === 'Basic realm="QivSMS Administration Delete User"', 'realm ' + realm);
      // A second context presents the delete password.
      page = await listPage(b, '/ADMIN/SMSUSERS', b.args.remove);
      await page.selectOption('select[name=DefinedSMSUsers]', { index: 0 });
      await submit(page, 'DeleteSMSUser');
      b.check((await text(page)).includes('beta'), 'the confirmation does not name beta');
      await b.shot(page, 'account-delete-confirm');
      await submit(page, 'ConfirmDeleteSMSUser');
      b.report({ left: await page.locator('select[name=DefinedSMSUsers] option').count() });
    },
  },
  {
    name: 'groups',
    async run(b) {
      const page = await listPage(b, '/ADMIN/SMSUSERS');
      const groups = await page.locator('select[name=SMSUserGroup] option').allInnerTexts();
      const accounts = await page.locator('select[name=DefinedSMSUsers] option').count();
      let second = 0;
      if (groups.length > 1) {
        await Promise.all([page.waitForNavigation(), page.selectOption('select[name=SMSUserGroup]', { index: 1 })]);
        second = await page.locator('select[name=DefinedSMSUsers] option').count();
      }
      await b.shot(page, 'account-groups-' + groups.length);
      b.report({ groups: groups.join('|'), accounts, second });
    },
  },
  {
    name: 'statistics',
    async run(b) {
      const page = await listPage(b, '/ADMIN/SMSUSERS');
      await page.selectOption('select[name=DefinedSMSUsers]', { label: 'stats' });
      await submit(page, 'EditSMSUser');
      await b.shot(page, 'account-statistics');
      b.report({ statistics: await page.locator('pre').innerText() });
    },
  },
  {
    name: 'mms-users',
    async run(b) {
      let page = await listPage(b, '/ADMIN/USERS');
      for (const [number, alias] of [['447700900111', 'jo'], ['447700900222', 'sam']]) {
        await submit(page, 'CreateUser');
        await page.fill('input[name=NewPhoneNumber]', number);
        await page.fill('input[name=Alias]', alias);
        await page.fill('input[name=Password]', 'pw');
        await page.fill('input[name=ConfirmPassword]', 'pw');
        await page.fill('input[name=FullName]', 'User ' + alias);
        await submit(page, 'SaveUser');
      }
      // The alias of another user is refused, naming its holder.
      await submit(page, 'CreateUser');
      await page.fill('input[name=NewPhoneNumber]', '447700900333');
      await page.fill('input[name=Alias]', 'JO');
      await submit(page, 'SaveUser');
      const refusal = await text(page);
      b.check(refusal.includes('Alias JO already in use by 447700900111'), 'refusal: ' + refusal.slice(0, 200));
      await b.shot(page, 'user-alias-in-use');
      // Found by alias, then renumbered and given a new alias.
      page = await listPage(b, '/ADMIN/USERS');
      await page.fill('input[name=FindUserText]', 'sam');
      await submit(page, 'FindUser');
      b.check((await page.inputValue('input[name=NewPhoneNumber]')) === '447700900222', 'find by alias');
      await b.shot(page, 'user-edit');
      await page.fill('input[name=NewPhoneNumber]', '447700900444');
      await page.fill('input[name=Alias]', 'samuel');
      await submit(page, 'SaveUser');
      await b.shot(page, 'user-list');
      page = await listPage(b, '/ADMIN/USERS');
      await page.fill('input[name=FindUserText]', 'sam');
      await submit(page, 'FindUser');
      b.check((await text(page)).includes('User sam not found'), 'the old alias still found');
      // Deleted with the delete password.
      page = await listPage(b, '/ADMIN/USERS', b.args.remove);
      await page.selectOption('select[name=DefinedUsers]', { label: '447700900111 - User jo' });
      await submit(page, 'DeleteUser');
      await submit(page, 'ConfirmDeleteUser');
      b.report({ users: (await page.locator('select[name=DefinedUsers] option').allInnerTexts()).join('|') });
    },
  },
];
