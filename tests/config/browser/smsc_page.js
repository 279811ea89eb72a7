// What the browser runs of the connections page ("SMSC") share: opening the
// page, finding a dialog by its title, its fields, the message boxes and the
// listed connections. Used by connections_steps.js and modem_steps.js.
'use strict';

async function openSmscPage(b) {
  const page = await b.page();
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.goto(b.args.address);
  await page.waitForSelector('.tab.active');
  await page.click('.tab >> text=SMSC');
  await page.waitForSelector('#c-sheet-add');
  return page;
}

// The topmost dialog titled title: its window id and locator.
async function dialog(page, title, timeout) {
  const modal = page.locator('#modals .modal:not(.box)', { has: page.locator('.modal-title', { hasText: title }) }).last();
  await modal.waitFor({ timeout: timeout || 60000 });
  return { modal, id: await modal.getAttribute('data-window') };
}
const field = (d, id) => '#c-' + d.id + '-' + id;

// The next box: its text and its locator. The box is named by its window:
// another may follow it at once.
async function box(page, timeout) {
  const last = page.locator('#modals .modal.box').last();
  await last.waitFor({ timeout: timeout || 60000 });
  const modal = page.locator('#modals .modal.box[data-window="' + (await last.getAttribute('data-window')) + '"]');
  return { modal, text: await modal.locator('.box-text').textContent() };
}
async function answer(page, shown, name) {
  await shown.modal.locator('.modal-buttons button[data-answer="' + name + '"]').click();
  await shown.modal.waitFor({ state: 'detached' });
}

async function listed(page) {
  return page.$$eval('#c-sheet-list tbody tr', (rows) => rows.map((r) => r.textContent));
}

module.exports = { openSmscPage, dialog, field, box, answer, listed };
