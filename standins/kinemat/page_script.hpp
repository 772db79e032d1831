// The script that `kinemat dom` runs inside the page: a function of the
// operation ("list", "map", "find" or "click") and its arguments ({text,
// selector, nth, last, full}) that answers a JSON value: {page, …} on
// success, {error} when nothing matches. For "click" it scrolls the match
// into view and answers the point to press; the press itself is a real
// mouse event sent by kinemat.
#pragma once

#include <string_view>

namespace standin::kinemat {

// The match is picked by a 1-based index: `last` wins over `nth`, and `nth` defaults to 1, so with
// three matches and nth 4 the answer is the error 'match 4 … 3 matched'. An invalid CSS selector
// throws rather than answering {error}. Built selectors climb parents until an element with an id,
// or body, naming each step by nth-of-type among same-tag siblings. The full map's tree stops
// adding children at depth 40 or once a shared budget of 2000 visible children runs out. Texts are
// cut to 120 characters, and the point is the box's centre, read after any scroll.
inline constexpr std::string_view page_script = R"js((op, a) => {
  const interactiveSelector = 'a[href],button,input:not([type=hidden]),select,textarea,summary,' +
    '[role=button],[role=link],[role=checkbox],[role=radio],[role=tab],[role=menuitem],[role=switch],' +
    '[role=option],[contenteditable=""],[contenteditable=true],[onclick],[tabindex]:not([tabindex="-1"])';
  const squash = s => String(s || '').replace(/\s+/g, ' ').trim();
  const visible = el => {
    const box = el.getBoundingClientRect(), style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
  };
  const buttonInput = el => el.tagName === 'INPUT' && ['button', 'submit', 'reset'].includes(el.type);
  const field = el => (el.tagName === 'INPUT' && !buttonInput(el)) || el.tagName === 'SELECT' ||
    el.tagName === 'TEXTAREA';
  const labelOf = el => el.labels && el.labels.length ? el.labels[0].innerText : '';
  const textOf = el => squash(el.getAttribute('aria-label') ||
    (field(el) ? labelOf(el) || el.getAttribute('placeholder') : el.innerText || (buttonInput(el) ? el.value : '')) ||
    el.getAttribute('title') || el.getAttribute('alt') || '');
  const implicitRoles = {A: 'link', BUTTON: 'button', SELECT: 'combobox', TEXTAREA: 'textbox', SUMMARY: 'button',
    NAV: 'navigation', MAIN: 'main', HEADER: 'banner', FOOTER: 'contentinfo', FORM: 'form', UL: 'list', OL: 'list',
    LI: 'listitem', H1: 'heading', H2: 'heading', H3: 'heading', H4: 'heading', H5: 'heading', H6: 'heading',
    IMG: 'img', TABLE: 'table', ASIDE: 'complementary'};
  const inputRoles = {checkbox: 'checkbox', radio: 'radio', button: 'button', submit: 'button', reset: 'button',
    range: 'slider', search: 'searchbox'};
  const roleOf = el => el.getAttribute('role') || implicitRoles[el.tagName] ||
    (el.tagName === 'INPUT' ? inputRoles[el.type] || 'textbox' : '');
  const selectorOf = el => {
    const parts = [];
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (e.id) { parts.unshift('#' + CSS.escape(e.id)); break; }
      if (e === document.body) { parts.unshift('body'); break; }
      let index = 1;
      for (let s = e.previousElementSibling; s; s = s.previousElementSibling) if (s.tagName === e.tagName) index++;
      parts.unshift(e.tagName.toLowerCase() + ':nth-of-type(' + index + ')');
    }
    return parts.join(' > ');
  };
  const describe = (el, n) => {
    const box = el.getBoundingClientRect();
    const d = {n, tag: el.tagName.toLowerCase(), text: textOf(el).slice(0, 120), selector: selectorOf(el),
      box: {x: Math.round(box.x), y: Math.round(box.y), w: Math.round(box.width), h: Math.round(box.height)}};
    if (roleOf(el)) d.role = roleOf(el);
    if (el.tagName === 'INPUT') d.type = el.type;
    if ((el.tagName === 'INPUT' && !buttonInput(el)) || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT')
      d.value = String(el.value).slice(0, 120);
    if (el.checked) d.checked = true;
    if (el.disabled) d.disabled = true;
    if (el.href) d.href = el.href;
    return d;
  };
  const page = () => ({url: location.href, title: document.title});
  const interactive = () => [...document.querySelectorAll(interactiveSelector)].filter(visible);
  const target = a.selector != null ? "selector '" + a.selector + "'" : "text '" + a.text + "'";

  // Matches in rank order: by selector in document order; by text, among the
  // interactive elements whole text first, then text that starts with it, then
  // text that holds it; failing those, the innermost visible elements whose
  // text holds it.
  const matches = () => {
    if (a.selector != null) {
      try { return [...document.querySelectorAll(a.selector)]; }
      catch (e) { throw new Error('selector \'' + a.selector + '\' is not valid CSS'); }
    }
    const want = squash(a.text).toLowerCase();
    const rank = el => {
      const t = textOf(el).toLowerCase();
      return t === want ? 3 : t.startsWith(want) ? 2 : t.includes(want) ? 1 : 0;
    };
    let ranked = interactive().map((el, i) => ({el, r: rank(el), i})).filter(m => m.r > 0);
    if (!ranked.length) {
      const holding = [...document.body.querySelectorAll('*')].filter(el => visible(el) && rank(el) > 0);
      ranked = holding.filter(el => !holding.some(o => o !== el && el.contains(o)))
        .map((el, i) => ({el, r: rank(el), i}));
    }
    ranked.sort((x, y) => y.r - x.r || x.i - y.i);
    return ranked.map(m => m.el);
  };

  const skipped = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'META', 'LINK']);
  let budget = 2000;
  const tree = (el, depth) => {
    const node = {tag: el.tagName.toLowerCase()};
    const role = roleOf(el);
    if (role) node.role = role;
    if (el.id) node.id = el.id;
    const own = squash([...el.childNodes].filter(c => c.nodeType === 3).map(c => c.textContent).join(' '));
    if (own) node.text = own.slice(0, 120);
    if (el.matches(interactiveSelector)) node.name = textOf(el).slice(0, 120);
    const children = [...el.children].filter(c => !skipped.has(c.tagName) && visible(c) && --budget > 0 && depth < 40)
      .map(c => tree(c, depth + 1));
    if (children.length) node.children = children;
    return node;
  };

  if (op === 'list') {
    const found = interactive();
    return {page: page(), count: found.length, elements: found.map((el, i) => describe(el, i + 1))};
  }
  if (op === 'map') {
    const map = {
      page: page(),
      headings: [...document.querySelectorAll('h1,h2,h3,h4,h5,h6')].filter(visible)
        .map(h => ({level: Number(h.tagName[1]), text: squash(h.innerText).slice(0, 120)})),
      landmarks: [...document.querySelectorAll('header,nav,main,aside,footer,[role=main],[role=navigation],' +
        '[role=search],[role=region]')].filter(visible)
        .map(el => ({role: roleOf(el), selector: selectorOf(el), name: squash(el.getAttribute('aria-label'))})),
      forms: [...document.forms].filter(visible).map(f => ({selector: selectorOf(f),
        fields: [...f.elements].filter(visible).map((el, i) => describe(el, i + 1))})),
      lists: [...document.querySelectorAll('ul,ol')].filter(visible)
        .map(l => ({selector: selectorOf(l), items: l.children.length})),
      interactive: interactive().length,
    };
    if (a.full) map.tree = tree(document.body, 0);
    return map;
  }
  const found = matches();
  if (!found.length) return {error: 'nothing on ' + location.href + ' matches ' + target};
  const index = a.last ? found.length : (a.nth == null ? 1 : a.nth);
  if (index < 1 || index > found.length)
    return {error: 'match ' + index + ' of ' + target + ' does not exist: ' + found.length + ' matched'};
  const el = found[index - 1];
  if (op === 'click') el.scrollIntoView({block: 'center', inline: 'center'});
  const box = el.getBoundingClientRect();
  return {page: page(), matches: found.length, match: describe(el, index),
    point: {x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2)}};
})js";

// Resolves, once the page has handled what a click set off, to the page's
// url and title.
inline constexpr std::string_view settle_script =
    "new Promise(done => setTimeout(() => done({url: location.href, title: document.title}), 100))";

}  // namespace standin::kinemat
