// The configuration program's page: shows the view state the program
// publishes (/state, once a second and after every act) and sends the
// user's acts (/event). Every program text enters the page as a text node
// or an attribute value, never as markup. No framework, no build step.
'use strict';

(function () {
  const csrf = document.querySelector('meta[name="tarsk-csrf"]').content;
  const instance = document.querySelector('meta[name="tarsk-instance"]').content;
  const $ = (id) => document.getElementById(id);

  let view = null;             // the view shown
  let shownVersion = 0;
  let acts = Promise.resolve(); // acts go out one after another, in order
  let actsInFlight = 0;
  const pendingEdits = new Map(); // element id -> { timer, send }
  let focusShown = '';
  let filesSeen = 0;
  let pageLayout = '';          // what the page's controls are built for
  let tabsLayout = '';
  let modalsLayout = '';
  let stopped = false;
  let hashRequested = false;    // a tab asked for by the address, on its way
  const editsInFlight = new Set(); // fields whose text is on its way to the program

  // ---- Elements -------------------------------------------------------------------------------

  function make(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  // Program texts keep their CR LF line breaks: lines as text nodes between <br>.
  function setLines(e, text) {
    while (e.firstChild) e.removeChild(e.firstChild);
    const lines = String(text).split(/\r\n|\r|\n/);
    lines.forEach((line, i) => {
      if (i > 0) e.appendChild(document.createElement('br'));
      e.appendChild(document.createTextNode(line));
    });
  }

  function setText(e, text) {
    if (e.textContent !== text) e.textContent = text;
  }

  function slug(title) {
    return String(title).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'page';
  }

  function domId(windowKey, controlId) {
    return 'c-' + windowKey + '-' + String(controlId).replace(/[^A-Za-z0-9_-]/g, '_');
  }

  // ---- Talking to the program ---------------------------------------------------------------------

  function connection(text) {
    setText($('connection'), text);
  }

  async function post(fields) {
    const response = await fetch('/event', {
      method: 'POST',
      headers: { 'X-Tarsk-CSRF': csrf, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(fields),
      credentials: 'same-origin',
      cache: 'no-store',
    });
    if (!response.ok) throw new Error('status ' + response.status);
    return response.json();
  }

  // Sends an act after the edits still waiting, and shows the view it answers with.
  function act(fields) {
    flushEdits();
    return queue(fields);
  }

  function queue(fields, editOf) {
    actsInFlight++;
    if (editOf) editsInFlight.add(editOf);
    acts = acts
      .then(() => post(fields))
      .then((v) => {
        connection('');
        show(v);
      })
      .catch(() => connection('Reconnecting\u2026'))
      .finally(() => {
        actsInFlight--;
        if (editOf) editsInFlight.delete(editOf);
      });
    return acts;
  }

  function flushEdits() {
    for (const [id, edit] of pendingEdits) {
      clearTimeout(edit.timer);
      pendingEdits.delete(id);
      edit.send();
    }
  }

  async function poll() {
    if (stopped) return;
    try {
      if (actsInFlight === 0) {
        const response = await fetch('/state', { credentials: 'same-origin', cache: 'no-store' });
        if (!response.ok) throw new Error('status ' + response.status);
        show(await response.json());
        connection('');
      }
    } catch (error) {
      // Once the sheet has closed, a program that no longer answers has ended.
      if (view && !view.sheet) showEnded('The configuration program has ended. You may close this tab.');
      else connection('Reconnecting\u2026');
    }
    if (!stopped) setTimeout(poll, 1000);
  }

  // ---- Controls -------------------------------------------------------------------------------------

  // The window acts go to: the sheet's page (page index) or an open dialog.
  function target(windowKey) {
    return windowKey === 'sheet' ? { window: 'sheet', page: String(view.sheet.active) } : { window: windowKey };
  }

  function controlAct(windowKey, control, action, value) {
    return act(Object.assign(target(windowKey), { action: action, control: control.id, value: value }));
  }

  function editLater(element, windowKey, control) {
    const send = () =>
      queue(Object.assign(target(windowKey), { action: 'change', control: control.id, value: element.value }), element.id);
    const waiting = pendingEdits.get(element.id);
    if (waiting) clearTimeout(waiting.timer);
    pendingEdits.set(element.id, {
      send: send,
      timer: setTimeout(() => {
        pendingEdits.delete(element.id);
        send();
      }, 300),
    });
  }

  // Builds the element of one control; update() keeps it current.
  function buildControl(windowKey, control) {
    const id = domId(windowKey, control.id);
    const row = make('div', 'row kind-' + control.kind);
    row.dataset.control = control.id;
    let field = null;
    const label = (text) => {
      const l = make('label', 'row-label', text);
      l.htmlFor = id;
      return l;
    };
    switch (control.kind) {
      case 'edit':
      case 'password':
      case 'multiline': {
        if (control.kind === 'multiline') {
          field = make('textarea', 'field');
          field.rows = 4;
        } else {
          field = make('input', 'field');
          field.type = control.kind === 'password' ? 'password' : 'text';
          field.autocomplete = 'off';
          field.spellcheck = false;
        }
        if (control.limit > 0) {
          field.maxLength = control.limit;
          field.style.width = Math.min(Math.max(control.limit, 6), 48) + 2 + 'ch';
        }
        field.addEventListener('input', () => editLater(field, windowKey, control));
        field.addEventListener('change', () => flushEdits());
        row.appendChild(label(control.label));
        const wrap = make('div', 'row-field');
        wrap.appendChild(field);
        const error = make('div', 'row-error');
        error.id = id + '-error';
        error.hidden = true;
        wrap.appendChild(error);
        row.appendChild(wrap);
        field.setAttribute('aria-describedby', error.id);
        break;
      }
      case 'check':
      case 'radio': {
        row.classList.add('row-check');
        field = make('input', 'check');
        field.type = control.kind === 'check' ? 'checkbox' : 'radio';
        if (control.radioGroup) field.name = windowKey + '-' + control.radioGroup;
        field.addEventListener('click', (event) => {
          event.preventDefault(); // the program decides what is checked
          controlAct(windowKey, control, 'click', '');
        });
        const spacer = make('span', 'row-label');
        const wrap = make('div', 'row-field');
        wrap.appendChild(field);
        wrap.appendChild(label(control.label));
        row.appendChild(spacer);
        row.appendChild(wrap);
        break;
      }
      case 'combo': {
        field = make('select', 'field');
        field.addEventListener('change', () => controlAct(windowKey, control, 'select', String(field.selectedIndex)));
        row.appendChild(label(control.label));
        const wrap = make('div', 'row-field');
        wrap.appendChild(field);
        row.appendChild(wrap);
        break;
      }
      case 'button': {
        row.classList.add('row-button');
        field = make('button', 'button', control.label);
        field.type = 'button';
        field.addEventListener('click', () => controlAct(windowKey, control, 'click', ''));
        row.appendChild(field);
        break;
      }
      case 'list': {
        row.classList.add('row-list');
        field = buildList(windowKey, control, id);
        row.appendChild(field);
        break;
      }
      default: {
        // A static text, perhaps with its caption.
        if (control.label) row.appendChild(make('span', 'row-label', control.label));
        field = make('div', 'text');
        row.appendChild(field);
      }
    }
    field.id = id;
    return row;
  }

  function buildList(windowKey, control, id) {
    const box = make('div', 'list');
    const scroller = make('div', 'list-scroll');
    scroller.tabIndex = 0;
    scroller.setAttribute('role', 'region');
    scroller.setAttribute('aria-label', control.label || 'List');
    const table = make('table', 'list-table');
    const head = table.createTHead().insertRow();
    control.columns.forEach((column, index) => {
      const th = make('th', '', column.title);
      th.scope = 'col';
      if (column.width > 0) th.style.width = column.width + 'ch';
      if (control.sortable) {
        th.classList.add('sortable');
        th.tabIndex = 0;
        th.addEventListener('click', () => controlAct(windowKey, control, 'sort', String(index)));
      }
      head.appendChild(th);
    });
    table.appendChild(document.createElement('tbody'));
    scroller.appendChild(table);
    box.appendChild(scroller);
    const pager = make('div', 'list-pager');
    const back = make('button', 'button small', '\u2039 Previous');
    const next = make('button', 'button small', 'Next \u203a');
    const where = make('span', 'list-where');
    back.type = next.type = 'button';
    back.addEventListener('click', () => act(Object.assign(target(windowKey), { action: 'page', control: control.id, value: String(Math.max(0, box.dataset.first - 100)) })));
    next.addEventListener('click', () => act(Object.assign(target(windowKey), { action: 'page', control: control.id, value: String(Number(box.dataset.first) + 100) })));
    pager.appendChild(back);
    pager.appendChild(where);
    pager.appendChild(next);
    box.appendChild(pager);
    box.addEventListener('keydown', (event) => {
      const rows = Array.from(table.tBodies[0].rows);
      const at = rows.findIndex((r) => r.classList.contains('selected'));
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const to = rows[Math.min(rows.length - 1, Math.max(0, at + (event.key === 'ArrowDown' ? 1 : -1)))];
        if (to) controlAct(windowKey, box.control, 'select', to.dataset.index + '@' + box.control.generation);
        event.preventDefault();
      } else if (event.key === 'Enter' && at >= 0) {
        controlAct(windowKey, box.control, 'activate', rows[at].dataset.index + '@' + box.control.generation);
        event.preventDefault();
        event.stopPropagation();
      } else if (event.ctrlKey || event.altKey || event.metaKey) {
        return;
      } else if (event.key === 'Insert' || event.key === 'Delete') {
        controlAct(windowKey, box.control, 'key', event.key);
        event.preventDefault();
      } else if (event.key.length === 1) {
        // Characters typed within a second of one another find one prefix.
        const now = Date.now();
        box.typed = (now - (box.typedAt || 0) < 1000 ? box.typed || '' : '') + event.key;
        box.typedAt = now;
        controlAct(windowKey, box.control, 'find', box.typed);
        event.preventDefault();
      }
    });
    box.dataset.windowKey = windowKey;
    return box;
  }

  // The rows chosen: every one of a multiple choice, else the selected one.
  function chosenRows(control) {
    if (control.selection && control.selection.length) return control.selection.slice();
    return control.selected >= 0 ? [control.selected] : [];
  }

  // A click chooses one row; with Ctrl it adds or takes away one, with Shift
  // it chooses the shown rows from the last chosen one to this one. The act
  // names the rows' generation: rows replaced meanwhile are not chosen.
  function chooseRow(box, windowKey, index, event) {
    const control = box.control;
    let rows = [index];
    if (control.multi && (event.ctrlKey || event.metaKey)) {
      rows = chosenRows(control).filter((r) => r !== index);
      if (rows.length === chosenRows(control).length) rows.push(index);
    } else if (control.multi && event.shiftKey && control.selected >= 0) {
      const shown = Array.from(box.querySelector('tbody').rows).map((tr) => Number(tr.dataset.index));
      const from = shown.indexOf(control.selected);
      const to = shown.indexOf(index);
      if (from >= 0 && to >= 0) {
        rows = shown.slice(Math.min(from, to), Math.max(from, to) + 1).filter((r) => r !== index);
        rows.push(index);
      }
    }
    const value = rows.length ? rows.join(',') : '-1';
    controlAct(windowKey, control, 'select', value + '@' + control.generation);
  }

  function updateList(box, windowKey, control) {
    box.control = control;
    const table = box.querySelector('table');
    const heads = table.tHead.rows[0].cells;
    for (let i = 0; i < heads.length; i++) {
      const sorted = control.sortColumn === i;
      heads[i].setAttribute('aria-sort', sorted ? (control.sortAscending ? 'ascending' : 'descending') : 'none');
    }
    const body = table.tBodies[0];
    const key = JSON.stringify([control.first, control.rows]);
    if (box.dataset.rows !== key) {
      box.dataset.rows = key;
      while (body.firstChild) body.removeChild(body.firstChild);
      control.rows.forEach((row) => {
        const tr = body.insertRow();
        tr.dataset.index = String(row.index);
        row.cells.forEach((cell) => tr.appendChild(make('td', '', cell)));
        tr.addEventListener('click', (event) => chooseRow(box, windowKey, row.index, event));
        tr.addEventListener('dblclick', () => controlAct(windowKey, box.control, 'activate', row.index + '@' + box.control.generation));
      });
    }
    const chosen = chosenRows(control);
    for (const tr of body.rows) tr.classList.toggle('selected', chosen.includes(Number(tr.dataset.index)));
    box.dataset.first = String(control.first);
    const pager = box.querySelector('.list-pager');
    pager.hidden = control.total <= 100;
    const last = Math.min(control.total, control.first + control.rows.length);
    setText(pager.querySelector('.list-where'), control.total ? control.first + 1 + '\u2013' + last + ' of ' + control.total : 'None');
    const buttons = pager.querySelectorAll('button');
    buttons[0].disabled = control.first === 0;
    buttons[1].disabled = last >= control.total;
  }

  function updateControl(row, windowKey, control) {
    const field = document.getElementById(domId(windowKey, control.id));
    row.hidden = !control.visible;
    row.classList.toggle('disabled', !control.enabled);
    if (!field) return;
    if ('disabled' in field) field.disabled = !control.enabled;
    switch (control.kind) {
      case 'edit':
      case 'password':
      case 'multiline': {
        // What the user typed and the program has not answered yet stays.
        const editing = pendingEdits.has(field.id) || editsInFlight.has(field.id);
        if (!editing && field.value !== control.value) field.value = control.value;
        const error = document.getElementById(field.id + '-error');
        field.setAttribute('aria-invalid', control.error ? 'true' : 'false');
        if (error) {
          error.hidden = !control.error;
          setLines(error, control.error || '');
        }
        break;
      }
      case 'check':
      case 'radio':
        field.checked = !!control.checked;
        break;
      case 'combo': {
        const options = Array.from(field.options).map((o) => o.text);
        if (JSON.stringify(options) !== JSON.stringify(control.items)) {
          while (field.firstChild) field.removeChild(field.firstChild);
          control.items.forEach((item) => field.appendChild(make('option', '', item)));
        }
        if (field.selectedIndex !== control.selected) field.selectedIndex = control.selected;
        break;
      }
      case 'button':
        setText(field, control.label);
        field.classList.toggle('primary', !!control.default);
        break;
      case 'list':
        updateList(field, windowKey, control);
        break;
      default:
        if (field.textContent !== control.value) setLines(field, control.value);
        field.classList.toggle('red', !!control.red);
    }
  }

  // Lays the controls out in their group boxes: consecutive controls of a
  // group share a box with its caption; buttons side by side.
  function buildControls(container, windowKey, controls) {
    while (container.firstChild) container.removeChild(container.firstChild);
    const rows = new Map();
    let box = null;
    let boxGroup = null;
    let buttonRow = null;
    controls.forEach((control) => {
      if (control.kind === 'group') return;
      if (!box || control.group !== boxGroup) {
        boxGroup = control.group;
        if (control.group) {
          box = make('fieldset', 'group');
          box.appendChild(make('legend', '', control.group));
        } else {
          box = make('div', 'group plain');
        }
        container.appendChild(box);
        buttonRow = null;
      }
      const row = buildControl(windowKey, control);
      if (control.kind === 'button') {
        if (!buttonRow) {
          buttonRow = make('div', 'button-row');
          box.appendChild(buttonRow);
        }
        buttonRow.appendChild(row);
      } else {
        buttonRow = null;
        box.appendChild(row);
      }
      rows.set(control.id, row);
    });
    return rows;
  }

  function layoutKey(windowKey, controls) {
    return windowKey + '|' + controls.map((c) => [c.id, c.kind, c.label, c.group, (c.columns || []).length].join('\u0001')).join('\u0002');
  }

  function updateControls(container, windowKey, controls, layout) {
    if (container.dataset.layout !== layout) {
      container.dataset.layout = layout;
      container._rows = buildControls(container, windowKey, controls);
    }
    controls.forEach((control) => {
      const row = container._rows.get(control.id);
      if (row) updateControl(row, windowKey, control);
    });
  }

  // ---- The sheet --------------------------------------------------------------------------------------

  function showSheet(sheet) {
    const app = $('app');
    app.classList.toggle('closing', !sheet);
    if (!sheet) return;
    setText($('caption'), sheet.title);
    document.title = sheet.title;
    const tabs = $('tabs');
    const titles = sheet.pages.map((p) => p.title);
    if (tabsLayout !== JSON.stringify(titles)) {
      tabsLayout = JSON.stringify(titles);
      while (tabs.firstChild) tabs.removeChild(tabs.firstChild);
      titles.forEach((title, index) => {
        const tab = make('a', 'tab', title);
        tab.href = '#' + slug(title);
        tab.id = 'tab-' + index;
        tab.setAttribute('role', 'tab');
        tab.setAttribute('aria-controls', 'page');
        tab.addEventListener('click', (event) => {
          event.preventDefault();
          history.replaceState(null, '', '#' + slug(title));
          act({ window: 'sheet', action: 'tab', value: String(index) });
        });
        tabs.appendChild(tab);
      });
    }
    Array.from(tabs.children).forEach((tab, index) => {
      const active = index === sheet.active;
      tab.classList.toggle('active', active);
      tab.setAttribute('aria-selected', active ? 'true' : 'false');
      tab.tabIndex = active ? 0 : -1;
    });
    const active = sheet.pages[sheet.active];
    const page = $('page');
    page.setAttribute('aria-labelledby', 'tab-' + sheet.active);
    const wanted = '#' + slug(active.title);
    if (location.hash !== wanted && !hashRequested) history.replaceState(null, '', wanted);
    const controls = active.controls || [];
    updateControls(page, 'sheet', controls, sheet.active + '|' + layoutKey('sheet', controls));
    page.classList.toggle('empty', controls.length === 0);
    $('apply').disabled = !sheet.apply;
    $('help').hidden = !sheet.help;
    wantFocus('sheet', active.focus, controls);
  }

  // The focus a model asked for (an error's field), once each time it asks.
  function wantFocus(windowKey, controlId, controls) {
    if (!controlId) return;
    const control = controls.find((c) => c.id === controlId);
    const key = windowKey + '|' + controlId + '|' + (control && control.error);
    if (key === focusShown || (view && view.windows.length && windowKey === 'sheet')) return;
    focusShown = key;
    const field = document.getElementById(domId(windowKey, controlId));
    if (field) field.focus();
  }

  // ---- Boxes and dialogs ------------------------------------------------------------------------------

  const answerText = { yes: 'Yes', no: 'No', ok: 'OK', cancel: 'Cancel' };

  function buildWindow(w) {
    const backdrop = make('div', 'modal-backdrop');
    const modal = make('div', 'modal ' + w.kind);
    modal.setAttribute('role', w.kind === 'box' ? 'alertdialog' : 'dialog');
    modal.setAttribute('aria-modal', 'true');
    modal.setAttribute('aria-labelledby', 'title-' + w.id);
    modal.dataset.window = w.id;
    const title = make('div', 'modal-title', w.title);
    title.id = 'title-' + w.id;
    modal.appendChild(title);
    if (w.kind === 'box') {
      const body = make('div', 'modal-body');
      const icon = make('div', 'box-icon ' + (w.icon || 'none'));
      icon.setAttribute('aria-hidden', 'true');
      setText(icon, { error: '\u00d7', question: '?', warning: '!', information: 'i' }[w.icon] || '');
      const text = make('div', 'box-text');
      text.id = 'text-' + w.id;
      setLines(text, w.text);
      modal.setAttribute('aria-describedby', text.id);
      if (w.icon) body.appendChild(icon);
      body.appendChild(text);
      modal.appendChild(body);
      const buttons = make('div', 'modal-buttons');
      w.buttons.forEach((name, index) => {
        const b = make('button', 'button' + (index === w.default ? ' primary' : ''), answerText[name] || name);
        b.type = 'button';
        b.dataset.answer = name;
        b.addEventListener('click', () => act({ window: w.id, action: 'answer', value: name }));
        buttons.appendChild(b);
      });
      modal.appendChild(buttons);
    } else {
      const body = make('div', 'modal-body form');
      modal.appendChild(body);
    }
    backdrop.appendChild(modal);
    return backdrop;
  }

  function showWindows(windows) {
    const host = $('modals');
    const layout = JSON.stringify(windows.map((w) => [w.id, w.kind]));
    if (modalsLayout !== layout) {
      modalsLayout = layout;
      while (host.firstChild) host.removeChild(host.firstChild);
      windows.forEach((w) => host.appendChild(buildWindow(w)));
      const top = host.lastElementChild;
      if (top) {
        const preferred = top.querySelector('.modal-buttons .primary') || top.querySelector('button, input, select, textarea');
        if (preferred) preferred.focus();
      }
    }
    const elements = Array.from(host.children);
    windows.forEach((w, index) => {
      const backdrop = elements[index];
      backdrop.classList.toggle('covered', index < windows.length - 1);
      if (w.kind === 'dialog') {
        const body = backdrop.querySelector('.modal-body');
        updateControls(body, w.id, w.controls, layoutKey(w.id, w.controls));
        if (index === windows.length - 1) wantFocus(w.id, w.focus, w.controls);
      }
    });
    $('app').inert = windows.length > 0;
  }

  // ---- Files and the end ------------------------------------------------------------------------------

  function showFiles(files) {
    const bar = $('files');
    bar.hidden = files.length === 0;
    const key = JSON.stringify(files);
    if (bar.dataset.key === key) return;
    bar.dataset.key = key;
    while (bar.firstChild) bar.removeChild(bar.firstChild);
    bar.appendChild(make('span', 'files-label', 'Opened:'));
    files.forEach((file) => {
      const link = make('a', 'file', file.name);
      link.href = '/file/' + file.id;
      link.target = '_blank';
      link.rel = 'noopener';
      bar.appendChild(link);
      if (file.id > filesSeen) {
        filesSeen = file.id;
        window.open(link.href, '_blank', 'noopener');
      }
    });
  }

  function showEnded(text) {
    stopped = true;
    setText($('ended-text'), text);
    $('ended').hidden = false;
    $('app').hidden = true;
    $('modals').hidden = true;
    $('overlay').hidden = true;
  }

  // ---- The view ------------------------------------------------------------------------------------------

  function show(v) {
    if (!v || typeof v !== 'object') return;
    if (v.instance !== instance) {
      // The program started again (a configuration update): its page.
      stopped = true;
      location.reload();
      return;
    }
    if (v.version < shownVersion) return; // an answer overtaken by a newer one
    shownVersion = v.version;
    view = v;
    if (v.ended) {
      showEnded(v.ended);
      return;
    }
    showSheet(v.sheet);
    showWindows(v.windows);
    showFiles(v.files);
    const busy = !!v.busy;
    $('overlay').hidden = !busy;
    document.body.classList.toggle('busy', busy);
  }

  // ---- Keys and buttons ----------------------------------------------------------------------------------

  function topWindow() {
    return view && view.windows.length ? view.windows[view.windows.length - 1] : null;
  }

  document.addEventListener('keydown', (event) => {
    if (!view || event.defaultPrevented || event.isComposing) return;
    const inText = event.target && event.target.tagName === 'TEXTAREA';
    const onButton = event.target && (event.target.tagName === 'BUTTON' || event.target.tagName === 'A');
    const w = topWindow();
    if (event.key === 'Escape') {
      event.preventDefault();
      if (!w) {
        act({ window: 'sheet', action: 'cancel' });
      } else if (w.kind === 'box') {
        const answer = ['cancel', 'no'].find((a) => w.buttons.includes(a)) || w.buttons[w.buttons.length - 1];
        act({ window: w.id, action: 'answer', value: answer });
      } else {
        act({ window: w.id, action: 'cancel' });
      }
    } else if (event.key === 'Enter' && !inText && !onButton) {
      event.preventDefault();
      if (!w) {
        act({ window: 'sheet', action: 'ok' });
      } else if (w.kind === 'box') {
        act({ window: w.id, action: 'answer', value: w.buttons[w.default] || w.buttons[0] });
      } else {
        const preferred = w.controls.find((c) => c.kind === 'button' && c.default && c.enabled && c.visible);
        if (preferred) act({ window: w.id, action: 'click', control: preferred.id, value: '' });
        else act({ window: w.id, action: 'ok' });
      }
    } else if (event.key === 'Tab' && w) {
      // Keep the focus inside the topmost window.
      const modal = $('modals').lastElementChild;
      const stops = Array.from(modal.querySelectorAll('button, input, select, textarea, [tabindex="0"]')).filter((e) => !e.disabled && e.offsetParent !== null);
      if (stops.length) {
        const at = stops.indexOf(document.activeElement);
        const to = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
        event.preventDefault();
        stops[to].focus();
      }
    }
  });

  $('tabs').addEventListener('keydown', (event) => {
    if (!view || !view.sheet || (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft')) return;
    const count = view.sheet.pages.length;
    const to = (view.sheet.active + (event.key === 'ArrowRight' ? 1 : count - 1)) % count;
    event.preventDefault();
    act({ window: 'sheet', action: 'tab', value: String(to) }).then(() => {
      const tab = document.getElementById('tab-' + to);
      if (tab) tab.focus();
    });
  });

  $('ok').addEventListener('click', () => act({ window: 'sheet', action: 'ok' }));
  $('cancel').addEventListener('click', () => act({ window: 'sheet', action: 'cancel' }));
  $('apply').addEventListener('click', () => act({ window: 'sheet', action: 'apply' }));
  $('help').addEventListener('click', () => act({ window: 'sheet', action: 'help' }));

  // A page's own address (#web) opens that page.
  function followHash() {
    if (!view || !view.sheet) return;
    const index = view.sheet.pages.findIndex((p) => '#' + slug(p.title) === location.hash);
    if (index >= 0 && index !== view.sheet.active) {
      hashRequested = true;
      act({ window: 'sheet', action: 'tab', value: String(index) }).finally(() => {
        hashRequested = false;
      });
    }
  }
  window.addEventListener('hashchange', followHash);

  (async function start() {
    try {
      const response = await fetch('/state', { credentials: 'same-origin', cache: 'no-store' });
      show(await response.json());
    } catch (error) {
      connection('Reconnecting\u2026');
    }
    followHash();
    setTimeout(poll, 1000);
  })();
})();
