'use strict';
// The page's shell: language, theme, window controls and the formatting helpers.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

let srv, browser;
before(async () => { srv = await H.startServer(); browser = await H.launchBrowser(); });
after(async () => { await browser.close(); await srv.close(); });

test('first load is English; ZH switches to Chinese and EN back', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.emptyState() });
  const { page, api } = h;
  try {
    assert.equal(await H.text(page, '#langBtn'), 'ZH');
    assert.equal(await H.text(page, '#stText'), 'Offline');
    assert.equal(await H.text(page, '#connHint'), '🔒 Not signed in · tap to sign in');
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-lang')), null);
    assert.deepEqual(api.called('/api/lang').map((c) => [c.method, c.query.l]), [['POST', 'en']]);
    for (const pg of ['home', 'stats', 'servers', 'account', 'orders']) {
      await page.evaluate((p) => window.goto(p), pg);
      await H.settle(page);
      await H.assertEnglish(page, pg);
    }
    assert.equal(await page.getAttribute('#bellBtn', 'title'), 'Notifications');
    assert.equal(await page.getAttribute('#fSearch', 'placeholder'), 'Search plan / order no.');

    await Promise.all([page.waitForEvent('load'), page.click('#langBtn')]);
    await H.until(page, () => document.getElementById('verLabel').textContent !== 'v—');
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-lang')), 'zh');
    assert.equal(await H.text(page, '#langBtn'), 'EN');
    assert.equal(await H.text(page, '#stText'), '未连接');
    assert.equal(await H.text(page, '#tabs .tab[data-page=account]'), '我的');
    assert.equal(await page.getAttribute('#fSearch', 'placeholder'), '搜索套餐 / 订单号');
    assert.deepEqual(api.called('/api/lang').map((c) => c.query.l), ['en', 'zh']);

    await Promise.all([page.waitForEvent('load'), page.click('#langBtn')]);
    await H.until(page, () => document.getElementById('verLabel').textContent !== 'v—');
    assert.equal(await H.text(page, '#langBtn'), 'ZH');
    assert.equal(await H.text(page, '#stText'), 'Offline');
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-lang')), 'en');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('a failing local storage reads as empty: English, OS theme, pledge accepted', async () => {
  const context = await browser.newContext({ colorScheme: 'light' });
  const page = await context.newPage();
  try {
    await page.addInitScript(() => {
      const boom = () => { throw new DOMException('denied', 'SecurityError'); };
      Object.defineProperty(window, 'localStorage', { get: boom });
    });
    const api = new H.FakeApi(H.emptyState());
    let released;
    api.on('/api/oauth/login', () => new Promise((r) => { released = r; }));
    await api.install(page);
    await page.goto(srv.url + '#servers');
    await H.until(page, () => document.getElementById('verLabel').textContent !== 'v—');
    assert.equal(await H.text(page, '#stText'), 'Offline');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
    await page.click('#btnOauth');
    await H.until(page, () => document.getElementById('btnOauth').disabled);
    assert.equal(await H.visible(page, '#dlgPrivacy'), false);
    assert.equal(api.called('/api/oauth/login').length, 1);
    released({ json: { ok: true, node: 'alice', account: 'alice', trialExpiry: '', kestrelName: 'Alice' } });
  } finally { await context.close(); }
});

test('theme follows the OS until the first click on the theme button', async () => {
  const h = await H.openPage(browser, srv.url, { colorScheme: 'light' });
  const { page, api } = h;
  const theme = () => page.getAttribute('body', 'data-theme');
  try {
    assert.equal(await theme(), 'light');
    assert.deepEqual(api.called('/api/theme').map((c) => c.query.t), ['light']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await H.until(page, () => document.body.getAttribute('data-theme') === 'dark');
    await H.settle(page);
    assert.deepEqual(api.called('/api/theme').map((c) => c.query.t), ['light', 'dark']);
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-theme')), null);

    await page.click('#themeBtn');
    assert.equal(await theme(), 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-theme')), 'light');
    assert.deepEqual(await H.beeps(page), ['click']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    await H.settle(page);
    assert.equal(await theme(), 'light', 'a chosen theme no longer follows the OS');
    // the stored choice wins over the OS at the next load
    await page.reload();
    await H.until(page, () => document.readyState === 'complete');
    assert.equal(await theme(), 'light');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('window controls: edges resize, the header drags, buttons post', async () => {
  const h = await H.openPage(browser, srv.url, { viewport: { width: 800, height: 600 } });
  const { page, api } = h;
  const posted = () => api.calls.filter((c) => c.path.startsWith('/api/win/')).map((c) => c.path + (c.query.edge ? '?' + c.query.edge : ''));
  try {
    const press = async (x, y) => { await page.mouse.move(x, y); await page.mouse.down(); await page.mouse.up(); await H.settle(page); };
    await page.mouse.move(3, 3);
    assert.equal(await page.evaluate(() => document.documentElement.style.cursor), 'nwse-resize');
    await page.mouse.move(400, 300);
    assert.equal(await page.evaluate(() => document.documentElement.style.cursor), '');
    await press(3, 3);          // 6 px or less from the top-left corner
    await press(400, 10);       // on the header, 10 px below the top edge
    await press(797, 597);      // bottom-right corner
    await press(400, 598);      // bottom edge, over the tab bar
    await press(796, 300);      // right edge, over the content
    assert.deepEqual(posted(), ['/api/win/resize?tl', '/api/win/drag', '/api/win/resize?br', '/api/win/resize?b', '/api/win/resize?r']);
    api.calls.length = 0;
    await page.dblclick('.brand');
    await page.click('#winMin');
    await page.click('#winMax');
    await page.click('#winClose');
    await H.settle(page);
    const got = posted();
    assert.ok(got.includes('/api/win/maximize'), 'double click maximizes');
    assert.deepEqual(got.filter((p) => p !== '/api/win/drag'), ['/api/win/maximize', '/api/win/minimize', '/api/win/maximize', '/api/win/close']);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('formatting helpers, decoy hosts and host regions', async () => {
  const h = await H.openPage(browser, srv.url, {});
  try {
    const GiB = H.GiB;
    const cases = [
      ['fmtDur', 3725, '1:02:05'], ['fmtDur', 65, '01:05'], ['fmtDur', 0, '00:00'], ['fmtDur', -5, '00:00'],
      ['fmtDur', 59.9, '00:59'], ['fmtDur', 3600, '1:00:00'], ['fmtDur', 90061, '25:01:01'], ['fmtDur', undefined, '00:00'],
      ['fmtBytes', 1073741824, '1.00 GB'], ['fmtBytes', 1048575, '1 MB'], ['fmtBytes', 0, '0 MB'],
      ['fmtBytes', 1073741823, '1024 MB'], ['fmtBytes', 5.5 * GiB, '5.50 GB'], ['fmtBytes', null, '0 MB'],
      ['fmtGB', -1, '0 KB'], ['fmtGB', 1048576, '1 MB'], ['fmtGB', 1048575, '1024 KB'], ['fmtGB', 2 * GiB, '2.00 GB'],
      ['fmtSize', 31457280, '30.0 MB'], ['fmtSize', 1536, '2 KB'], ['fmtSize', 3 * GiB, '3.00 GB'],
      ['hostCountry', 'news.bbc.co.uk', 'GB'], ['hostCountry', 'shop.example.uk', 'GB'], ['hostCountry', 'www.bbc.com', 'GB'],
      ['hostCountry', 'baidu.co.jp', 'CN'], ['hostCountry', 'www.taobao.com', 'CN'], ['hostCountry', 'gov.cn', 'CN'],
      ['hostCountry', 'static.163.com', 'CN'], ['hostCountry', '163.net', 'OTHER'], ['hostCountry', 'img.163.com.cn', 'CN'], ['hostCountry', 'news.yahoo.co.jp', 'JP'],
      ['hostCountry', 'example.jp', 'JP'], ['hostCountry', 'm.naver.com', 'KR'], ['hostCountry', 'a.b.hk', 'HK'],
      ['hostCountry', 'x.tw', 'TW'], ['hostCountry', 'shop.sg', 'SG'], ['hostCountry', 'spiegel.de', 'DE'],
      ['hostCountry', 'lemonde.fr', 'FR'], ['hostCountry', 'nos.nl', 'NL'], ['hostCountry', 'abc.net.au', 'AU'],
      ['hostCountry', 'www.google.com', 'US'], ['hostCountry', 'I.YTIMG.COM', 'US'], ['hostCountry', 'x.com', 'US'],
      ['hostCountry', 'box.com', 'OTHER'], ['hostCountry', 'github.io', 'US'], ['hostCountry', 'unknown.example', 'OTHER'],
      ['hostCountry', '', 'OTHER'], ['hostCountry', 'google.de', 'DE'],
      ['decoyHost', '203.0.113.7', 'v96.edge.velmora.net'], ['decoyHost', '203.0.113.8', 'v81.edge.velmora.net'],
      ['decoyHost', '', 'v71.edge.velmora.net'], ['decoyHost', '东京', 'v55.edge.velmora.net'],
      ['decoyHost', '😀', 'v12.edge.velmora.net'], ['decoyHost', 'vpn.example.com', 'v62.edge.velmora.net'],
    ];
    const got = await h.page.evaluate((cs) => cs.map(([fn, arg]) => window[fn](arg)), cases);
    assert.deepEqual(got.map((g, i) => [cases[i][0], cases[i][1], g]), cases.map((c) => [c[0], c[1], c[2]]));
  } finally { await h.close(); }
});
