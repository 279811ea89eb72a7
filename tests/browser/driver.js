// Runs browser steps against a running gateway in headless chromium.
//   node driver.js <steps.js> <base URL> <screenshot folder or ""> [JSON arguments]
// A steps file exports an array of { name, run(browser) }; run throws to fail.
// Each step's outcome goes to standard output as one JSON line
// ({"step":..., "ok":true} or {"step":..., "ok":false, "error":...}), and
// what a step reports with browser.report(...) as {"step":..., "report":{...}},
// for the C++ test that started the gateway to check its files against.
'use strict';
const path = require('path');
const { chromium } = require('playwright-core');

const [stepsFile, base, shotDir, argsText] = process.argv.slice(2);
if (!stepsFile || !base) {
  console.error('usage: node driver.js <steps.js> <base URL> <screenshot folder> [JSON arguments]');
  process.exit(2);
}
const args = argsText ? JSON.parse(argsText) : {};
const steps = require(path.resolve(stepsFile));

function line(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.TARSK_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-dev-shm-usage'],
  });
  let current = '';
  let failed = false;
  const contexts = [];
  const harness = {
    base,
    args,
    // A page of its own context: credentials for Basic authentication
    // ({ username, password }), else none.
    async page(credentials) {
      const context = await browser.newContext(credentials ? { httpCredentials: credentials } : {});
      contexts.push(context);
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      return page;
    },
    url(relative) {
      return base.replace(/\/$/, '') + relative;
    },
    // A full-page picture under the screenshot folder, when one is given.
    async shot(page, name) {
      if (shotDir) await page.screenshot({ path: path.join(shotDir, name + '.png'), fullPage: true });
    },
    report(values) {
      line({ step: current, report: values });
    },
    check(condition, message) {
      if (!condition) throw new Error(message);
    },
  };
  try {
    for (const step of steps) {
      if (args.only && !args.only.includes(step.name)) continue;
      current = step.name;
      try {
        await step.run(harness);
        line({ step: step.name, ok: true });
      } catch (error) {
        failed = true;
        line({ step: step.name, ok: false, error: String(error && error.message ? error.message : error) });
      }
    }
  } finally {
    for (const context of contexts) await context.close().catch(() => {});
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(3);
});
