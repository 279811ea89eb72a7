// Distribution lists in a browser: a list created from the index page,
// members added and deleted, entries imported in both separator forms, and
// a message sent to the list by its name. Run by
// tests/gateway/test_lists_browser.cpp, which checks the list file and the
// queue files against what the steps report.
'use strict';

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return page.locator('body').innerText();
}

module.exports = [
  {
    name: 'create-list',
    async run(b) {
      const page = await b.page();
      await page.goto(b.url('/DLists'));
      await b.shot(page, 'lists-index-empty');
      await page.fill('input[name=DListName][type=text]', b.args.list);
      const body = await submit(page, 'input[value=Create]');
      await b.shot(page, 'list-created');
      b.check(body.includes('Distribution List ' + b.args.list), 'no members page: ' + body);
    },
  },
  {
    name: 'add-and-delete-members',
    async run(b) {
      const page = await b.page();
      await page.goto(b.url('/DLists?DListName=' + encodeURIComponent(b.args.list)));
      for (const [number, name] of b.args.added) {
        await page.fill('input[name=DListMember][type=text]', number);
        await page.fill('input[name=DListMemberName]', name);
        await submit(page, 'form:has(input[name=DListMemberName]) input[type=submit]');
      }
      await b.shot(page, 'members-added');
      await submit(page, `tr:has-text("${b.args.deleted}") input[type=submit][value=Delete]`);
      await b.shot(page, 'member-deleted');
      // The address book below keeps the number: only the members' table counts.
      const members = await page.locator('table').first().innerText();
      b.check(!members.includes(b.args.deleted), 'still a member: ' + b.args.deleted);
    },
  },
  {
    name: 'import',
    async run(b) {
      const page = await b.page();
      await page.goto(b.url('/DLists?DListName=' + encodeURIComponent(b.args.list)));
      await submit(page, 'input[name=DListAction][value=Import]');
      await page.fill('textarea[name=DListImportData]', b.args.imported);
      await b.shot(page, 'import-form');
      const body = await submit(page, 'input[type=submit][value=Import]');
      await b.shot(page, 'imported');
      b.report({ members: body });
    },
  },
  {
    name: 'submit-to-list',
    async run(b) {
      const page = await b.page();
      await page.goto(b.url('/DLists?DListName=' + encodeURIComponent(b.args.list)));
      await page.fill('form[action="/"] textarea[name=Text]', b.args.text);
      const body = await submit(page, 'form[action="/"] input[type=submit]');
      await b.shot(page, 'list-submitted');
      b.check(body.includes('Message Submitted'), 'no submission page: ' + body);
      b.report({ ids: (body.match(/MessageID=[^,\s]+, Recipient=\S+/g) || []).join(';') });
    },
  },
  {
    name: 'index-and-address-book',
    async run(b) {
      const page = await b.page();
      await page.goto(b.url('/DLists'));
      await b.shot(page, 'lists-index');
      const index = await page.locator('body').innerText();
      await page.goto(b.url('/AddrBook'));
      await b.shot(page, 'address-book');
      const book = await page.locator('body').innerText();
      b.report({ indexHasList: index.includes(b.args.list), book });
    },
  },
];
