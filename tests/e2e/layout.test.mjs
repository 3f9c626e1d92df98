// Layout of every window at its minimum size, at 720 px and wide, in light and dark, in all four
// languages: no visible control whose content is cut off, none squeezed narrower than its content,
// text on filled controls readable (WCAG AA, 4.5:1). Screenshots of every view land in build/e2e/layout
// for a person to look at. Also: the translucency rule in every column and window, the mixed theme's
// dark side columns, disabled controls that look disabled, and blocked remote images that keep their size.
// Run: node --test tests/e2e/layout.test.mjs   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { appendToInbox, launchBrowser, repo, saveAlice, startPeers } from './peers.mjs';

const shots = join(repo, 'build/e2e/layout');
const LANGUAGES = ['en-US', 'es-ES', 'fr-FR', 'nl-NL'];
const THEMES = ['light', 'dark'];
const SIZES = {
  mail: [[640, 640], [720, 640], [1280, 800]],
  settings: [[560, 480], [720, 640], [960, 840], [1280, 840]],
  compose: [[480, 420], [720, 640], [1280, 800]],
};
const LONG_ADDRESS = 'alexandra.vandenberg@example.test';

let peers;
let browser;

// A newsletter whose first image is 300×60 by its attributes and loads from a remote host: blocked
// until the user allows images. The text under it must stay near the top.
const NEWSLETTER = `From: Shop <news@shop.example.test>
To: alice@example.test
Subject: Spring newsletter
Date: Sat, 14 Mar 2026 10:00:00 +0000
Message-ID: <spring@example.test>
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8

<table width="600"><tr><td><img id="banner" src="https://images.shop.example.test/banner.png" width="300" height="60" alt="Shop"></td></tr>
<tr><td><img id="wide" src="https://images.shop.example.test/rule.png" width="560" alt=""></td></tr>
<tr><td><p id="lead">Our spring collection is here.</p></td></tr></table>
`;

/** A browser context in `locale` with the appearance `theme` stored (opaque). */
async function contextFor(locale, theme, extra = {}) {
  const context = await browser.newContext({
    locale,
    timezoneId: 'Europe/Amsterdam',
    colorScheme: theme === 'dark' ? 'dark' : 'light',
    viewport: { width: 1280, height: 800 },
    ...extra,
  });
  await context.addInitScript((appearance) => {
    localStorage.setItem('quenrift.appearance', JSON.stringify(appearance));
  }, { theme, transparency: 0, showAvatars: true });
  return context;
}

/**
 * Runs in the page: every visible input, select, textarea, button and label whose content is cut off
 * or squeezed, and every filled control whose text is below 4.5:1 against its fill.
 */
function layoutFaults() {
  const faults = [];
  const canvas = document.createElement('canvas').getContext('2d');
  const textWidth = (text, style) => {
    canvas.font = style.font;
    return canvas.measureText(text).width;
  };
  const name = (el) => {
    const text = (el.innerText || el.value || el.placeholder || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${text.slice(0, 40)}"`;
  };
  // Whether something between `el` (included) and its ancestor `above` is fixed to the window, which
  // the ancestor's overflow then does not clip (menus and tooltips).
  const fixedBelow = (el, above) => {
    for (let node = el; node && node !== above; node = node.parentElement)
      if (getComputedStyle(node).position === 'fixed') return true;
    return false;
  };
  const shown = (el) => {
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return false;
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
      // Wholly hidden by a clipping ancestor (a closed column, a row scrolled away): not on screen.
      if (node !== el && (style.overflowX !== 'visible' || style.overflowY !== 'visible') && !fixedBelow(el, node)) {
        const box = node.getBoundingClientRect();
        if (rect.right <= box.left || rect.left >= box.right || rect.bottom <= box.top || rect.top >= box.bottom) return false;
      }
    }
    return true;
  };
  // Cut off by an ancestor that hides its overflow, or by the window, sideways.
  const cutOff = (el) => {
    const rect = el.getBoundingClientRect();
    if (rect.left < -0.5 || rect.right > window.innerWidth + 0.5) return 'outside the window';
    for (let node = el.parentElement; node && node !== document.body; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX === 'visible' || fixedBelow(el, node)) continue;
      const box = node.getBoundingClientRect();
      const left = box.left + node.clientLeft;
      const right = left + node.clientWidth;
      if (rect.left < left - 0.5 || rect.right > right + 0.5) return `cut by ${name(node)}`;
    }
    return null;
  };
  // Text of the element that runs outside its box sideways, unless the element ends it with an ellipsis.
  const textSpill = (el) => {
    const box = el.getBoundingClientRect();
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() === '' || getComputedStyle(node.parentElement).textOverflow === 'ellipsis') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects())
        if (rect.width > 0 && (rect.left < box.left - 0.5 || rect.right > box.right + 0.5)) return node.textContent.trim().slice(0, 30);
    }
    return null;
  };
  // A word of the element's own text that the layout broke across lines.
  const brokenWord = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const words = node.textContent.matchAll(/\S+/g);
      for (const word of words) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) return word[0];
      }
    }
    return null;
  };
  // A computed colour: rgb(r, g, b), rgba(r, g, b, a) or color(srgb r g b / a) with channels 0..1.
  const parse = (colour) => {
    const srgb = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(colour);
    if (srgb) return { r: srgb[1] * 255, g: srgb[2] * 255, b: srgb[3] * 255, a: srgb[4] === undefined ? 1 : +srgb[4] };
    const match = /rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:,? \/? ?([\d.]+))?\)/.exec(colour);
    if (!match) return null;
    return { r: +match[1], g: +match[2], b: +match[3], a: match[4] === undefined ? 1 : +match[4] };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  for (const el of document.querySelectorAll('input, select, textarea, button, label, [role="option"], [role="menuitem"]')) {
    if (!shown(el)) continue;
    const style = getComputedStyle(el);
    const tag = el.tagName.toLowerCase();
    if (tag === 'input' && ['checkbox', 'radio', 'range', 'file', 'color', 'hidden'].includes(el.type)) continue;
    const where = cutOff(el);
    if (where) faults.push(`${name(el)} is ${where}`);
    if (tag === 'input' || tag === 'textarea') {
      const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      const needed = Math.max(textWidth(el.value, style), textWidth(el.placeholder ?? '', style)) + padding;
      if (tag === 'input' && needed > el.clientWidth + 1)
        faults.push(`${name(el)} shows ${Math.round(el.clientWidth)} of the ${Math.round(needed)} px its text needs`);
    } else if (tag === 'select') {
      const option = el.options[el.selectedIndex];
      const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      const needed = textWidth(option ? option.text : '', style) + padding + 18;
      if (needed > el.clientWidth + 1)
        faults.push(`${name(el)} shows ${Math.round(el.clientWidth)} of the ${Math.round(needed)} px its choice needs`);
    } else {
      const spill = textSpill(el);
      if (spill) faults.push(`${name(el)} lets "${spill}" run outside its box`);
      const word = brokenWord(el);
      if (word) faults.push(`${name(el)} breaks the word "${word}" across lines`);
    }
    if (el.disabled) {
      let opacity = 1;
      for (let node = el; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
      if (opacity > 0.6 || style.cursor === 'pointer') faults.push(`${name(el)} is disabled but looks usable (opacity ${opacity}, cursor ${style.cursor})`);
    }
    // Text on a filled control.
    const fill = parse(style.backgroundColor);
    if (fill && fill.a >= 0.9 && (el.innerText ?? '').trim() !== '') {
      const ink = parse(style.color);
      const ratio = contrast(over(ink, over(fill, { r: 255, g: 255, b: 255, a: 1 })), over(fill, { r: 255, g: 255, b: 255, a: 1 }));
      if (ratio < 4.5) faults.push(`${name(el)} has text at ${ratio.toFixed(2)}:1 on its fill ${style.backgroundColor}`);
    }
  }
  // Text inside a filled control (a label or a detail line of a menu entry, an option) and text on
  // any other opaque fill of its own (badges): read against the fill that lies behind it.
  const controls = 'input, select, textarea, button, label, [role="option"], [role="menuitem"]';
  for (const el of document.querySelectorAll('body *')) {
    if (el.matches(controls)) continue;
    const own = [...el.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '');
    // Marks drawn as letters (provider logos, avatar initials) are pictures, hidden from assistive technology.
    if (!own || !shown(el) || el.closest('[aria-hidden="true"]')) continue;
    let filled = el;
    while (filled && !((parse(getComputedStyle(filled).backgroundColor)?.a ?? 0) >= 0.9)) filled = filled.parentElement;
    if (!filled || (filled !== el && !filled.matches(controls))) continue;
    const base = over(parse(getComputedStyle(filled).backgroundColor), { r: 255, g: 255, b: 255, a: 1 });
    let ink = parse(getComputedStyle(el).color);
    let opacity = 1;
    for (let node = el; node && node !== filled; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    ink = { ...ink, a: ink.a * opacity };
    const ratio = contrast(over(ink, base), base);
    if (ratio < 4.5) faults.push(`${name(el)} has text at ${ratio.toFixed(2)}:1 on the fill ${getComputedStyle(filled).backgroundColor} of ${name(filled)}`);
  }
  return faults;
}

/**
 * Runs in the page: every shown text in the muted colour (the page's --muted where the text is) that reads
 * below 4.5:1 against what lies behind it: the fills and gradients of its ancestors laid over each other
 * down to the first opaque one (white when none is), every colour stop of a gradient counted. Text inside a
 * disabled control is left out (it is meant to look inactive).
 */
function mutedTextFaults() {
  const parse = (colour) => {
    const srgb = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(colour);
    if (srgb) return { r: srgb[1] * 255, g: srgb[2] * 255, b: srgb[3] * 255, a: srgb[4] === undefined ? 1 : +srgb[4] };
    const match = /rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:,? \/? ?([\d.]+))?\)/.exec(colour);
    if (!match) return null;
    return { r: +match[1], g: +match[2], b: +match[3], a: match[4] === undefined ? 1 : +match[4] };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const name = (el) => `${el.tagName.toLowerCase()}${typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${el.textContent.trim().slice(0, 40)}"`;
  const shown = (el) => {
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return false;
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
    }
    return true;
  };
  // What may lie behind the element: one colour per combination of gradient stops.
  const behind = (el) => {
    const layers = [];
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      const fill = parse(style.backgroundColor);
      const stops = [...style.backgroundImage.matchAll(/rgba?\([^)]*\)|color\(srgb[^)]*\)/g)].map((m) => parse(m[0])).filter(Boolean);
      layers.unshift({ fill, stops });
      if ((fill && fill.a >= 0.999) || stops.some((stop) => stop.a >= 0.999)) break;
    }
    let colours = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (const { fill, stops } of layers) {
      if (fill && fill.a > 0) colours = colours.map((colour) => over(fill, colour));
      if (stops.length) colours = colours.flatMap((colour) => stops.map((stop) => over(stop, colour)));
    }
    return colours;
  };
  const faults = [];
  for (const el of document.querySelectorAll('body *')) {
    const own = [...el.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '');
    if (!own || !shown(el) || el.closest('[aria-hidden="true"], :disabled')) continue;
    const probe = document.createElement('span');
    probe.style.color = 'var(--muted)';
    el.appendChild(probe);
    const muted = getComputedStyle(probe).color;
    probe.remove();
    const style = getComputedStyle(el);
    if (style.color !== muted) continue;
    let ink = parse(style.color);
    let opacity = 1;
    for (let node = el; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    ink = { ...ink, a: ink.a * opacity };
    const worst = Math.min(...behind(el).map((base) => contrast(over(ink, base), base)));
    if (worst < 4.5) faults.push(`${name(el)} has muted text at ${worst.toFixed(2)}:1`);
  }
  return faults;
}

async function check(page, label) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(shots, `${label}.png`) });
  return (await page.evaluate(layoutFaults)).map((fault) => `${label}: ${fault}`);
}

/**
 * Alice's account, saved once: the first test that needs it saves it, the windows' tests then share it. A test
 * that needs no account (the composer without one) stands before every test that calls this.
 */
let aliceSaved = null;
const withAlice = () => (aliceSaved ??= saveAlice(peers));

/** The alpha of a computed colour: rgb(), rgba(), color(srgb … / a) or "transparent". */
function alphaOf(colour) {
  if (colour === 'transparent') return 0;
  const inner = /\(([^)]*)\)/.exec(colour)?.[1] ?? '';
  if (inner.includes('/')) return Number(inner.split('/')[1]);
  const parts = inner.split(',');
  return parts.length === 4 ? Number(parts[3]) : 1;
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  peers = await startPeers([
    { from: 'Ann Smith <ann@example.test>', subject: 'Lunch on Friday?', date: 'Fri, 13 Mar 2026 09:00:00 +0000', body: 'Shall we try the new place on the corner at noon?' },
  ]);
  appendToInbox(peers, NEWSLETTER);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close(); // fails when a page asked for an outside address
  await peers?.stop();
});

describe('layout', () => {
  test('the layout check finds cut, squeezed, unreadable and falsely usable controls', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.setContent(`<body style="font: 14px sans-serif">
      <input id="cut" style="width: 60px" value="alexandra@example.test">
      <button id="squeezed" style="width: 24px; padding: 0">Detect icon</button>
      <select id="narrow" style="width: 40px"><option>Unencrypted</option></select>
      <button id="pale" style="background: #64b5ff; color: #fff; border: 0">Send</button>
      <button id="usable" disabled style="cursor: pointer">Send</button>
      <span id="badge" style="background: #ff6961; color: #fff">3</span>
      <ul><li role="option" style="background: #64b5ff; color: #1c1c1e">Shop <span style="color: #ebebf599">news@shop.example.test</span></li></ul>
      <div style="width: 80px; overflow: hidden"><button id="hidden-half" style="margin-left: 50px; width: 70px">Save</button></div>
      <button id="fine" style="background: #0a6fe0; color: #fff; border: 0">Save</button>
      <input id="fits" style="width: 300px" value="alice@example.test">
    </body>`);
    const faults = await page.evaluate(layoutFaults);
    const about = (pattern) => faults.filter((fault) => pattern.test(fault));
    assert.equal(about(/alexandra@example\.test".*px its text needs/).length, 1, faults.join('\n'));
    assert.equal(about(/"Detect icon" (breaks the word|lets)/).length, 1, faults.join('\n'));
    assert.equal(about(/select .*"Unencrypted" shows/).length, 1, faults.join('\n'));
    assert.equal(about(/"Send" has text at 2\.\d\d:1/).length, 1, faults.join('\n'));
    assert.equal(about(/"Send" is disabled but looks usable/).length, 1, faults.join('\n'));
    assert.equal(about(/span "3" has text at/).length, 1, faults.join('\n'));
    assert.equal(about(/span "news@shop\.example\.test" has text at .* of li/).length, 1, faults.join('\n'));
    assert.equal(about(/"Save" is cut by div/).length, 1, faults.join('\n'));
    assert.equal(about(/alice@example|"Save" has/).length, 0, faults.join('\n'));
    await context.close();
  });

  test('the muted-text check finds grey text that reads below 4.5:1 on what lies behind it', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.setContent(`<body style="font: 14px sans-serif; margin: 0; --muted: #3c3c43a3">
      <div style="background: #f4f4f6"><span style="color: var(--muted)">Pale date</span>
        <span style="color: var(--muted); --muted: #3c3c43cc">Firm date</span>
        <span style="color: #3c3c43">Ink</span></div>
      <div style="background: linear-gradient(rgb(58 58 60), rgb(200 200 200)); --muted: #ebebf5cc">
        <span style="color: var(--muted)">On a gradient</span></div>
      <div style="background: #1c1c1e; --muted: #ebebf5b8"><span style="background: #ffffff2e; color: var(--muted)">Dark row</span></div>
      <button disabled style="color: var(--muted)">Inactive</button>
    </body>`);
    const faults = await page.evaluate(mutedTextFaults);
    assert.deepEqual(faults.map((fault) => /"([^"]*)"/.exec(fault)[1]), ['Pale date', 'On a gradient'], faults.join('\n'));
    await context.close();
  });

  test('composer without an account: its callout, no strip above it, nothing to scroll', async () => {
    const problems = [];
    for (const locale of LANGUAGES)
      for (const theme of THEMES) {
        const context = await contextFor(locale, theme);
        const page = await context.newPage();
        await page.goto(peers.pageUrl('&window=compose'));
        await page.locator('.compose-window .callout').waitFor();
        for (const [width, height] of SIZES.compose) {
          await page.setViewportSize({ width, height });
          problems.push(...(await check(page, `compose-noaccount-${width}x${height}-${theme}-${locale}`)));
          const fit = await page.evaluate(() => ({
            top: document.querySelector('.compose-window').getBoundingClientRect().top,
            overflow: document.scrollingElement.scrollHeight - window.innerHeight,
          }));
          assert.deepEqual(fit, { top: 0, overflow: 0 }, `${width}x${height} ${theme} ${locale}`);
        }
        await context.close();
      }
    assert.deepEqual(problems, [], problems.join('\n'));
  });

  test('muted texts read at 4.5:1 or better in every theme: the rail, the list and its dates, the settings texts', async () => {
    await withAlice();
    const problems = [];
    const themes = [['light', 'light'], ['dark', 'dark'], ['mixed', 'light'], ['system', 'light'], ['system', 'dark']];
    for (const [theme, scheme] of themes) {
      const context = await contextFor('en-US', theme, { colorScheme: scheme });
      const label = `${theme}-${scheme}`;
      const page = await context.newPage();
      await page.goto(peers.pageUrl());
      const row = page.locator('.message-row', { hasText: 'Lunch on Friday?' });
      await row.waitFor();
      problems.push(...(await page.evaluate(mutedTextFaults)).map((fault) => `mail ${label}: ${fault}`));
      // The open message's row is the selected one.
      await row.click();
      await page.locator('.reader-subject', { hasText: 'Lunch on Friday?' }).waitFor();
      problems.push(...(await page.evaluate(mutedTextFaults)).map((fault) => `mail reading ${label}: ${fault}`));
      await page.close();

      const settings = await context.newPage();
      await settings.goto(peers.pageUrl('&window=settings'));
      await settings.locator('.account-form').waitFor();
      problems.push(...(await settings.evaluate(mutedTextFaults)).map((fault) => `settings ${label}: ${fault}`));
      await settings.locator('.tab').nth(1).click();
      await settings.locator('.signature-editor').waitFor();
      problems.push(...(await settings.evaluate(mutedTextFaults)).map((fault) => `signature ${label}: ${fault}`));
      for (const [index, view] of [[1, 'appearance'], [2, 'updates']]) {
        await settings.locator('.settings-nav-item').nth(index).click();
        if (view === 'updates') await settings.locator('.update-status').waitFor();
        problems.push(...(await settings.evaluate(mutedTextFaults)).map((fault) => `${view} ${label}: ${fault}`));
      }
      await context.close();
    }
    assert.deepEqual(problems, [], problems.join('\n'));
  });

  test('mail, composer and settings windows at every size, in light and dark, in four languages', async () => {
    await withAlice();
    const problems = [];
    for (const locale of LANGUAGES)
      for (const theme of THEMES) {
        const context = await contextFor(locale, theme);
        const page = await context.newPage();
        await page.goto(peers.pageUrl());
        await page.locator('.message-row', { hasText: 'Spring newsletter' }).waitFor();
        for (const [width, height] of SIZES.mail) {
          const label = `${width}x${height}-${theme}-${locale}`;
          await page.setViewportSize({ width, height });
          await page.evaluate(() => document.querySelector('.mail-shell.reading .reader-back')?.click());
          await page.locator('.list-column').waitFor();
          problems.push(...(await check(page, `mail-list-${label}`)));
          // The message menu with its first entry under the pointer: a filled entry.
          await page.locator('.message-row', { hasText: 'Lunch on Friday?' }).click({ button: 'right' });
          await page.locator('.message-menu-item').first().hover();
          problems.push(...(await check(page, `mail-menu-${label}`)));
          await page.keyboard.press('Escape');
          await page.locator('.message-row', { hasText: 'Spring newsletter' }).click();
          await page.locator('.reader-subject', { hasText: 'Spring newsletter' }).waitFor();
          await page.frameLocator('.reader-frame').locator('#lead').waitFor();
          problems.push(...(await check(page, `mail-reader-${label}`)));
        }
        await page.close();

        const compose = await context.newPage();
        await compose.goto(peers.pageUrl('&window=compose'));
        await compose.locator('.compose-editor').waitFor();
        const send = compose.locator('.compose-send');
        assert.equal(await send.isDisabled(), true, 'nothing to send to yet');
        assert.deepEqual(await send.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).cursor]), ['0.5', 'default']);
        for (const [width, height] of SIZES.compose) {
          await compose.setViewportSize({ width, height });
          problems.push(...(await check(compose, `compose-${width}x${height}-${theme}-${locale}`)));
        }
        // A suggestion from the contacts (the newsletter's sender, read above), highlighted: a filled entry.
        await compose.locator('.recipient-input').first().fill('shop');
        await compose.locator('.suggestion[aria-selected="true"]').waitFor();
        problems.push(...(await check(compose, `compose-suggestion-${theme}-${locale}`)));
        await compose.locator('.recipient-input').first().fill('ann@example.test,');
        await compose.locator('.compose-send:enabled').waitFor();
        problems.push(...(await check(compose, `compose-ready-${theme}-${locale}`)));
        await compose.close();

        const settings = await context.newPage();
        await settings.goto(peers.pageUrl('&window=settings'));
        await settings.locator('.account-form').waitFor();
        for (const [width, height] of SIZES.settings) {
          const label = `${width}x${height}-${theme}-${locale}`;
          await settings.setViewportSize({ width, height });
          problems.push(...(await check(settings, `settings-account-${label}`)));
          await settings.locator('.tab').nth(1).click();
          await settings.locator('.signature-editor').waitFor();
          problems.push(...(await check(settings, `settings-signature-${label}`)));
          // Edited on the paper the recipients read it on, in every theme.
          assert.deepEqual(
            await settings.locator('.signature-paper').evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]),
            ['rgb(255, 255, 255)', 'rgb(17, 17, 17)'],
          );
          await settings.locator('.tab').nth(0).click();
          await settings.locator('.add-button').click();
          await settings.locator('.add-menu-item').first().hover();
          problems.push(...(await check(settings, `settings-add-menu-${label}`)));
          await settings.locator('.add-menu-item').last().click();
          await settings.locator('.account-form input[type=email]').fill(LONG_ADDRESS);
          await settings.locator('.server-row input').nth(1).fill(LONG_ADDRESS);
          problems.push(...(await check(settings, `settings-new-${label}`)));
          await settings.locator('.account-row').first().click();
          await settings.locator('.settings-nav-item').nth(1).click();
          problems.push(...(await check(settings, `settings-appearance-${label}`)));
          await settings.locator('.settings-nav-item').nth(2).click();
          await settings.locator('.update-status').waitFor();
          problems.push(...(await check(settings, `settings-updates-${label}`)));
          await settings.locator('.settings-nav-item').nth(0).click();
          await settings.locator('.account-form').waitFor();
        }
        await settings.close();
        await context.close();
      }
    assert.deepEqual(problems, [], problems.join('\n'));
  });

  // Between the fixed sizes above: every 40 px from each window's smallest width to 1280, one page
  // per window and language, resized in place. A view is photographed only when it has a fault.
  test('every window at every 40 px from its smallest width to 1280, in four languages', async () => {
    await withAlice();
    const HEIGHT = 700;
    const widths = (smallest) => Array.from({ length: (1280 - smallest) / 40 + 1 }, (_, step) => smallest + step * 40);
    const faultsOf = async (page, label) => {
      await page.evaluate(() => document.fonts.ready);
      const faults = (await page.evaluate(layoutFaults)).map((fault) => `${label}: ${fault}`);
      if (faults.length) await page.screenshot({ path: join(shots, `between-${label}.png`) });
      return faults;
    };
    const problems = [];
    let views = 0;
    for (const locale of LANGUAGES) {
      const context = await contextFor(locale, 'light');
      const mail = await context.newPage();
      await mail.goto(peers.pageUrl());
      await mail.locator('.message-row', { hasText: 'Spring newsletter' }).waitFor();
      for (const width of widths(SIZES.mail[0][0])) {
        await mail.setViewportSize({ width, height: HEIGHT });
        await mail.evaluate(() => document.querySelector('.mail-shell.reading .reader-back')?.click());
        await mail.locator('.list-column').waitFor();
        problems.push(...(await faultsOf(mail, `mail-list-${width}x${HEIGHT}-${locale}`)));
        await mail.locator('.message-row', { hasText: 'Spring newsletter' }).click();
        await mail.frameLocator('.reader-frame').locator('#lead').waitFor();
        problems.push(...(await faultsOf(mail, `mail-reader-${width}x${HEIGHT}-${locale}`)));
        views += 2;
      }
      await mail.close();

      const compose = await context.newPage();
      await compose.goto(peers.pageUrl('&window=compose'));
      await compose.locator('.compose-editor').waitFor();
      for (const width of widths(SIZES.compose[0][0])) {
        await compose.setViewportSize({ width, height: HEIGHT });
        problems.push(...(await faultsOf(compose, `compose-${width}x${HEIGHT}-${locale}`)));
        views += 1;
      }
      await compose.close();

      // The saved account's form (its password field says the saved one is kept when left empty),
      // then a new account's form, both checked at each width.
      const settings = await context.newPage();
      await settings.goto(peers.pageUrl('&window=settings'));
      await settings.locator('.account-form').waitFor();
      const saved = await context.newPage();
      await saved.goto(peers.pageUrl('&window=settings'));
      await saved.locator('.account-form').waitFor();
      await settings.locator('.add-button').click();
      await settings.locator('.add-menu-item').last().click();
      await settings.locator('.account-form input[type=email]').fill(LONG_ADDRESS);
      for (const width of widths(SIZES.settings[0][0])) {
        for (const [page, view] of [[saved, 'account'], [settings, 'new']]) {
          await page.setViewportSize({ width, height: HEIGHT });
          problems.push(...(await faultsOf(page, `settings-${view}-${width}x${HEIGHT}-${locale}`)));
          views += 1;
        }
      }
      await context.close();
    }
    assert.equal(views, LANGUAGES.length * (2 * 17 + 21 + 2 * 19));
    assert.deepEqual(problems, [], problems.join('\n'));
  });

  test('a blocked remote image keeps the size its attributes give; the text stays near the top', async () => {
    const context = await contextFor('en-US', 'light');
    const page = await context.newPage();
    await page.goto(peers.pageUrl());
    await page.locator('.message-row', { hasText: 'Spring newsletter' }).click();
    const frame = page.frameLocator('.reader-frame');
    await frame.locator('#lead').waitFor();
    const box = (selector) => frame.locator(selector).evaluate((el) => {
      const rect = el.getBoundingClientRect();
      return { width: Math.round(rect.width), height: Math.round(rect.height), top: Math.round(rect.top) };
    });
    assert.deepEqual([(await box('#banner')).width, (await box('#banner')).height], [300, 60]);
    assert.deepEqual([(await box('#wide')).width, (await box('#wide')).height], [560, 24]);
    assert.ok((await box('#lead')).top < 160, `the text starts at ${(await box('#lead')).top} px`);
    await context.close();
  });

  test('transparency 100 clears every column and window; 0 paints them; the mixed theme darkens its side columns', async () => {
    const windows = [
      ['', async (page) => {
        await page.locator('.message-row', { hasText: 'Spring newsletter' }).click();
        await page.locator('.reader-subject').waitFor();
      }, ['html', 'body', '#root', '.mail-window', '.message-list', '.reader-column', '.reader'], ['.message-list', '.reader']],
      ['&window=compose', (page) => page.locator('.compose-editor').waitFor(), ['html', 'body', '#root', '.compose-window', '.compose-form'], ['.compose-window']],
      ['&window=settings', (page) => page.locator('.account-form').waitFor(), ['html', 'body', '#root', '.settings-window', '.settings-page', '.account-editor'], ['.settings-page']],
    ];
    for (const theme of ['light', 'dark', 'mixed'])
      for (const transparency of [100, 0]) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: theme === 'dark' ? 'dark' : 'light' });
        await context.addInitScript((appearance) => localStorage.setItem('quenrift.appearance', JSON.stringify(appearance)), {
          theme, transparency, showAvatars: true,
        });
        for (const [query, ready, selectors, panes] of windows) {
          const page = await context.newPage();
          await page.goto(peers.pageUrl(query));
          await ready(page);
          // The paint of each element, and how opaque the stack of it and its ancestors is.
          const chains = await page.evaluate((list) => Object.fromEntries(list.map((selector) => {
            const colours = [];
            for (let node = document.querySelector(selector); node; node = node.parentElement) colours.push(getComputedStyle(node).backgroundColor);
            return [selector, colours];
          })), selectors);
          const paints = Object.fromEntries(Object.entries(chains).map(([selector, colours]) => {
            const clear = colours.reduce((rest, colour) => rest * (1 - alphaOf(colour)), 1);
            return [selector, { own: colours[0], opaque: Math.round((1 - clear) * 100) / 100 }];
          }));
          const label = `${theme} ${transparency} ${query || 'mail'}`;
          await page.screenshot({ path: join(shots, `translucency-${theme}-${transparency}-${query.replace(/\W/g, '') || 'mail'}.png`) });
          for (const [selector, paint] of Object.entries(paints)) {
            if (transparency === 100) assert.equal(alphaOf(paint.own), 0, `${label}: ${selector} is painted ${paint.own}`);
            else if (theme !== 'mixed' || panes.includes(selector)) assert.equal(paint.opaque, 1, `${label}: ${selector} shows through (${paint.own})`);
          }
          if (theme === 'mixed' && query !== '&window=compose') {
            const columns = query === '' ? ['.account-rail', '.folder-list'] : ['.settings-nav'];
            for (const selector of columns) {
              const style = await page.locator(selector).evaluate((el) => [getComputedStyle(el).backgroundImage, getComputedStyle(el).color]);
              const alpha = transparency === 100 ? '0' : '1';
              assert.match(style[0], new RegExp(`linear-gradient\\(rgba?\\(58, 58, 60(, ${alpha})?\\), rgba?\\(44, 44, 46(, ${alpha})?\\)\\)`), `${label}: ${selector}`);
              assert.equal(style[1], 'rgba(255, 255, 255, 0.92)', `${label}: ${selector} text`);
            }
          }
          await page.close();
        }
        await context.close();
      }
  });
});
