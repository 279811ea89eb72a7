// Hostile values through every page that shows a value, in a browser: each
// value must arrive as text (its marker in the page's text or in the
// attribute it fills), no script of it may run, and no link may be a script
// but the reply's own "javascript:history.back()". Run by
// tests/gateway/test_web_hostile_browser.cpp, which made the accounts, the
// multimedia users and the values (args.values: bytes in hexadecimal, and the
// marker each must show).
'use strict';

// Every byte of the value as "%XX": bytes that are no UTF-8 arrive as they are.
function encoded(hex) {
  return hex.match(/../g).map((b) => '%' + b).join('');
}

// The value as a string of one character per byte, for forms.
function latin1(hex) {
  return hex.match(/../g).map((b) => String.fromCharCode(parseInt(b, 16))).join('');
}

async function checkHarmless(b, page, what) {
  const found = await page.evaluate(() => {
    const ran = window.__pwned !== undefined;
    const scripts = [...document.querySelectorAll('script')].filter((s) => s.textContent.includes('__pwned')).length;
    const handlers = [...document.querySelectorAll('*')].filter((e) =>
      [...e.attributes].some((a) => a.name.startsWith('on') && a.value.includes('__pwned'))).length;
    const links = [...document.querySelectorAll('[href],[src],[action]')]
      .map((e) => e.getAttribute('href') || e.getAttribute('src') || e.getAttribute('action') || '')
      .filter((u) => /^\s*javascript:/i.test(u) && u !== 'javascript:history.back()');
    return { ran, scripts, handlers, links };
  });
  b.check(!found.ran, `${what}: a script of the value ran`);
  b.check(found.scripts === 0, `${what}: a script element holds the value`);
  b.check(found.handlers === 0, `${what}: an event handler holds the value`);
  b.check(found.links.length === 0, `${what}: a script link ${found.links.join(' ')}`);
}

async function checkShown(b, page, what, marker) {
  const text = await page.locator('body').innerText();
  b.check(text.includes(marker), `${what}: "${marker}" not shown as text in ${JSON.stringify(text.slice(0, 400))}`);
}

async function visit(b, page, path, what) {
  const response = await page.goto(b.url(path));
  b.check(response !== null, `${what}: no answer`);
  await checkHarmless(b, page, what);
}

// A form posted from a page of the gateway itself (the administration
// refuses forms from elsewhere).
async function post(b, page, from, action, fields, what) {
  await page.goto(b.url(from));
  await Promise.all([
    page.waitForNavigation(),
    page.evaluate(([target, values]) => {
      const form = document.createElement('form');
      form.method = 'POST';
      form.action = target;
      for (const [name, value] of values) {
        const input = document.createElement('input');
        input.type = 'hidden';
        input.name = name;
        input.value = value;
        form.appendChild(input);
      }
      document.body.appendChild(form);
      form.submit();
    }, [action, fields]),
  ]);
  await checkHarmless(b, page, what);
}

// A page shown for each value on its own.
function perValue(name, path, shown = true) {
  return {
    name,
    async run(b) {
      const page = await b.page();
      for (const v of b.args.values) {
        const what = `${name} ${v.marker}`;
        await visit(b, page, path(encoded(v.hex)), what);
        if (shown) await checkShown(b, page, what, v.marker);
      }
      await b.shot(page, name);
    },
  };
}

const admin = (b) => ({ username: b.args.admin, password: b.args.password });

module.exports = [
  perValue('route-refusal', (v) => `/?PhoneNumber=1&Text=x&SMSCRoute=${v}`),
  perValue('continue-link', (v) => `/?PhoneNumber=4470001&Text=x&ContinueURL=${v}`, false),
  perValue('notification-refusal', (v) => `/?PhoneNumber=4470001&MMSURL=http%3A%2F%2F127.0.0.1%3A1%2F${v}`),
  perValue('settings-refusal', (v) => `/?PhoneNumber=4470001&OTA_NAME=n&OTA_BEARER=${v}`),
  perValue('settings-file', (v) => `/?PhoneNumber=4470001&OTA=${v}`),
  {
    name: 'list-members',
    async run(b) {
      const page = await b.page();
      for (const [i, v] of b.args.values.entries()) {
        await visit(b, page, `/DLists?DListName=Friends&DListMember=44700${i}&DListMemberName=${encoded(v.hex)}` +
          '&DListMemberAction=Add', 'list add');
        await visit(b, page, `/AddrBook?AddrBookMember=44701${i}&AddrBookMemberName=${encoded(v.hex)}` +
          '&AddrBookMemberAction=Add', 'address book add');
      }
      await visit(b, page, '/DLists?DListName=Friends', 'list members');
      const members = await page.locator('input[name=DListMember][type=hidden]').evaluateAll((l) => l.map((e) => e.value));
      for (const v of b.args.values) {
        await checkShown(b, page, 'list members', v.marker);
        b.check(members.some((m) => m.includes(v.marker)), `list members: no field holds ${v.marker}`);
      }
      await b.shot(page, 'list-members');
      await visit(b, page, '/AddrBook', 'address book');
      for (const v of b.args.values) await checkShown(b, page, 'address book', v.marker);
    },
  },
  {
    name: 'administration',
    async run(b) {
      const page = await b.page(admin(b));
      for (const path of ['/ADMIN/SMSUSERS', '/ADMIN/USERS']) {
        await visit(b, page, path, path);
        for (const v of b.args.values) await checkShown(b, page, path, v.marker);
      }
      for (const [i, v] of b.args.values.entries()) {
        await post(b, page, '/ADMIN', '/ADMIN/SMSUSERS', [['DefinedSMSUsers', b.args.accounts[i]], ['EditSMSUser', 'Edit']],
          'account edit');
        const fullName = await page.locator('input[name=FullName]').inputValue();
        b.check(fullName.includes(v.marker), `account edit: the full name field holds ${JSON.stringify(fullName)}`);
        await post(b, page, '/ADMIN', '/ADMIN/USERS', [['FindUserText', latin1(v.hex)], ['FindUser', 'Find']],
          'user not found');
        await checkShown(b, page, 'user not found', v.marker);
        await post(b, page, '/ADMIN', '/ADMIN/SMSUSERS', [['DefinedSMSUsers', latin1(v.hex)], ['DeleteSMSUser', 'Delete']],
          'delete confirmation');
        await checkShown(b, page, 'delete confirmation', v.marker);
      }
      await b.shot(page, 'administration');
    },
  },
];
