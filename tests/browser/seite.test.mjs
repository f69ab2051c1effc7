// The control page in headless Chromium against the real, built program.
//
//   node --test tests/browser/seite.test.mjs
//
// Environment: LAGOMAT_PROGRAMM (the program; default build/programm/lagomat),
// CHROMIUM (the browser; default /usr/bin/chromium), LAGOMAT_BILDER (folder
// for the screenshots; default the program's folder).
//
// Each test starts its own program with a fresh configuration folder and
// opens its own browser context; both are ended after the test, whatever its
// outcome. The browser itself is shared by the file's tests. Servers
// typed into the page are always 127.0.0.1 with a port nobody listens on:
// the relay only dials when a client connects, and only the tests connect.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { after, test } from 'node:test';

import {
  BILDER, KEIN_VERSUCH, ROT,
  api, aufbau, axBaum, axeVerstoesse, belegePort, freierPort, frist, hatKlasse, istSichtbar, klickeUndWarte, lausche, nachAbfrage,
  oeffneBrowser, pause, pfadVon, sammle, schliesse, schliesseBrowser, startKoerper, starteProgramm, stil, text,
  verbinde, warteAufFuellung, warteAufText, warteBis,
} from './hilfen.mjs';

after(schliesseBrowser);

const T = { timeout: 60_000 };

// Starts the relay from the page on a free local port towards a closed
// target port; gives both ports once the page shows it running.
async function starteRelais(seite) {
  const ziel = await freierPort();
  const lokal = await freierPort();
  await seite.fill('#server', `127.0.0.1:${ziel}`);
  await seite.fill('#port', String(lokal));
  await seite.click('#los');
  await warteAufText(seite, '#los', 'Stoppen');
  return { ziel, lokal };
}

// Minecraft's first attempt on a relay whose target port is closed: the dial
// fails and the last-outcome line turns to the red error.
async function fehlversuch(t, seite, lokal) {
  const s = await verbinde(lokal);
  t.after(() => s.destroy());
  await seite.waitForFunction(() => document.getElementById('letzte').textContent.startsWith('Fehler: Server '));
}

// ---------------------------------------------------------------------------

test('Ladezustand: vor dem ersten Statusdokument stimmen Aufbau, Texte und Attribute, und die Seite laedt nur sich und /status', T, async (t) => {
  const programm = await starteProgramm(t);
  const { seite } = await oeffneBrowser(t);
  const anfragen = [];
  seite.on('request', (r) => anfragen.push(r.url()));

  // Hold every status answer back, so the page stays in its loading state.
  let freigeben;
  const freigabe = new Promise((ja) => { freigeben = ja; });
  await seite.route('**/status', async (route) => { await freigabe; await route.continue(); });
  await seite.goto(programm.url);

  assert.equal(await seite.title(), 'Lagomat');
  const dokument = await seite.evaluate(() => ({
    doctype: document.doctype?.name,
    lang: document.documentElement.lang,
    zeichensatz: document.characterSet,
    h1: [...document.querySelectorAll('h1')].map((h) => h.textContent),
    skripte: [...document.scripts].filter((s) => s.src).length,
    stile: document.querySelectorAll('link[rel=stylesheet]').length,
  }));
  assert.deepEqual(dokument, { doctype: 'html', lang: 'de', zeichensatz: 'UTF-8', h1: ['Lagomat'], skripte: 0, stile: 0 });

  const felder = await seite.evaluate(() => {
    const e = (id) => document.getElementById(id);
    const label = (id) => [...e(id).labels].map((l) => l.textContent);
    return {
      server: { wert: e('server').value, typ: e('server').type, label: label('server'),
        platzhalter: e('server').placeholder, rechtschreibung: e('server').spellcheck },
      port: { wert: e('port').value, typ: e('port').type, label: label('port'), min: e('port').min, max: e('port').max },
      regler: { typ: e('regler').type, min: e('regler').min, max: e('regler').max, step: e('regler').step,
        wertAttribut: e('regler').hasAttribute('value') },
      knoepfe: [...document.querySelectorAll('[data-ms]')].map((k) => [k.tagName, k.dataset.ms, k.textContent]),
      hinweis: [...document.querySelectorAll('.klein')].map((k) => k.textContent)[0],
      striche: document.querySelectorAll('hr').length,
    };
  });
  const { platzhalter, ...server } = felder.server;
  assert.deepEqual(server, { wert: '', typ: 'text', label: ['Server'], rechtschreibung: false });
  assert.match(platzhalter, /^[a-z0-9-]+(\.[a-z0-9-]+)+$/, 'an example host name as placeholder');
  assert.deepEqual(felder.port, { wert: '', typ: 'number', label: ['Lokaler Port'], min: '1', max: '65535' });
  assert.deepEqual(felder.regler, { typ: 'range', min: '0', max: '5000', step: '10', wertAttribut: false });
  assert.deepEqual(felder.knoepfe, ['0', '50', '100', '200', '500', '1000', '2000'].map((ms) => ['BUTTON', ms, ms]));
  assert.equal(felder.hinweis, 'Dieses Fenster offen lassen, solange du spielst.');
  assert.equal(felder.striche, 1);

  // The delay caption is plain text, not a label.
  assert.equal(await seite.locator('label', { hasText: 'Zusätzlicher Ping' }).count(), 0);
  assert.equal(await seite.locator('.zeile').evaluate((z) => z.firstElementChild.textContent), 'Zusätzlicher Ping');

  for (const [auswahl, erwartet] of [
    ['#wert', '+0 ms'], ['#los', 'Starten'], ['#beenden', 'Programm beenden'], ['#meldung', 'Aus'],
    ['#adresse', 'localhost'], ['#kopieren', 'Kopieren'], ['#anzahl', '0'], ['#versuche', '0'], ['#letzte', ''],
  ]) {
    assert.equal(await text(seite, auswahl), erwartet, auswahl);
  }
  assert.equal(await istSichtbar(seite, '#info'), false, 'info hidden at load');
  const zeilen = await seite.locator('#info').evaluate((i) => i.innerText.replace(/\s+/g, ' ').trim());
  assert.match(zeilen, /^In Minecraft verbinden mit: localhost ?Kopieren Aktive Verbindungen: 0 · Versuche von Minecraft: 0$/);
  assert.equal(await hatKlasse(seite, '#los', 'an'), false);

  freigeben();
  await warteAufFuellung(seite);
  await seite.unroute('**/status');
  // The page loads nothing but itself and the API; no site icon request either.
  const pfade = new Set(anfragen.map((u) => { const x = new URL(u); return x.origin === new URL(programm.url).origin ? x.pathname : u; }));
  assert.deepEqual([...pfade].sort(), ['/', '/status']);
});

test('Erste Fuellung: Felder aus dem ersten Statusdokument, spaetere Abfragen lassen sie in Ruhe', T, async (t) => {
  const ziel = await freierPort();
  const lokal = await freierPort();
  const { programm, seite } = await aufbau(t, {
    // Settings of an earlier start (which is stopped again) and a delay.
    async vorher(p) {
      await api(p, '/start', startKoerper(ziel, lokal, 10));
      await api(p, '/stopp', {});
      await api(p, '/ping', { Ping: 370 });
    },
  });
  assert.equal(await seite.inputValue('#server'), `127.0.0.1:${ziel}`);
  assert.equal(await seite.inputValue('#port'), String(lokal));
  assert.equal(await seite.inputValue('#regler'), '370');
  assert.equal(await text(seite, '#wert'), '+370 ms');

  // The user types; meanwhile another client starts the relay with other
  // settings and changes the delay.
  await seite.fill('#server', '127.0.0.1:7');
  await seite.fill('#port', '40123');
  const anderer = await freierPort();
  await api(programm, '/start', startKoerper(9, anderer, 20));
  await api(programm, '/ping', { Ping: 4440 });
  // Wait until the page has received a poll with the new settings, and until
  // the poll after it has gone out, so the first one has been shown.
  await seite.waitForResponse(async (r) => r.url().endsWith('/status') && (await r.json()).einst.ping === 4440,
    { timeout: 5000 });
  await seite.waitForRequest((r) => r.url().endsWith('/status'), { timeout: 5000 });

  assert.equal(await seite.inputValue('#server'), '127.0.0.1:7');
  assert.equal(await seite.inputValue('#port'), '40123');
  assert.equal(await seite.inputValue('#regler'), '370');
  assert.equal(await text(seite, '#wert'), '+370 ms', 'wert follows the slider, not the document');
  // The rest of the page does follow the polls.
  assert.equal(await text(seite, '#meldung'), 'Bereit – leitet an 127.0.0.1:9 weiter');
  assert.equal(await text(seite, '#los'), 'Stoppen');
  assert.equal(await text(seite, '#adresse'), `localhost:${anderer}`);
});

test('Erste Fuellung: eine Verzoegerung ausserhalb des Reglers zeigt dessen naechsten Wert', T, async (t) => {
  const { seite } = await aufbau(t, { vorher: (p) => api(p, '/ping', { Ping: 7000 }) });
  assert.equal(await seite.inputValue('#regler'), '5000');
  assert.equal(await text(seite, '#wert'), '+5000 ms');
});

test('Starten und Stoppen: Knopf und Meldung wechseln, Felder nur im Lauf gesperrt, Kopieren liefert genau die Adresse', T, async (t) => {
  const { programm, seite } = await aufbau(t, { zwischenablage: true });
  const farbeAus = await stil(seite, '#los', 'background-color');
  assert.equal(farbeAus, 'rgb(10, 100, 216)');

  const { ziel, lokal } = await starteRelais(seite);
  await warteAufText(seite, '#meldung', `Bereit – leitet an 127.0.0.1:${ziel} weiter`);
  assert.equal(await hatKlasse(seite, '#los', 'an'), true);
  assert.equal(await stil(seite, '#los', 'background-color'), 'rgb(196, 49, 43)');
  assert.equal(await stil(seite, '#los', 'border-top-color'), 'rgb(196, 49, 43)');
  assert.equal(await seite.isDisabled('#server'), true);
  assert.equal(await seite.isDisabled('#port'), true);
  assert.equal(await stil(seite, '#server', 'opacity'), '0.6');
  assert.equal(await seite.isDisabled('#regler'), false, 'the delay stays adjustable while running');
  for (const knopf of await seite.locator('[data-ms]').all()) assert.equal(await knopf.isDisabled(), false);
  assert.equal(await hatKlasse(seite, '#meldung', 'fehler'), false);
  assert.equal(await istSichtbar(seite, '#info'), true);
  assert.equal(await text(seite, '#adresse'), `localhost:${lokal}`);
  assert.equal(await text(seite, '#anzahl'), '0');
  assert.equal(await text(seite, '#versuche'), '0');
  assert.equal((await api(programm, '/status')).json.einst.port, lokal);

  // The copy button puts exactly the address text on the clipboard.
  await seite.evaluate(() => navigator.clipboard.writeText('vorher'));
  await seite.click('#kopieren');
  await seite.waitForFunction(() => navigator.clipboard.readText().then((x) => x !== 'vorher'), null, { timeout: 5000 });
  assert.equal(await seite.evaluate(() => navigator.clipboard.readText()), `localhost:${lokal}`);

  // The relay really listens on the chosen port.
  (await verbinde(lokal)).destroy();

  const stopp = await klickeUndWarte(seite, '#los', '/stopp');
  assert.equal(stopp.method(), 'POST');
  assert.deepEqual(JSON.parse(stopp.postData()), {});
  await warteAufText(seite, '#los', 'Starten');
  assert.equal(await hatKlasse(seite, '#los', 'an'), false);
  assert.equal(await stil(seite, '#los', 'background-color'), farbeAus);
  assert.equal(await seite.isDisabled('#server'), false);
  assert.equal(await seite.isDisabled('#port'), false);
  assert.equal(await istSichtbar(seite, '#info'), false);
  assert.equal(await text(seite, '#meldung'), 'Aus');
  assert.equal((await api(programm, '/status')).json.laeuft, false);
});

test('Startanfrage: Server wie getippt, Port als Zahl oder 25565, Verzoegerung vom Regler', T, async (t) => {
  // 25565 is held here (or by someone else), so a start on it fails and
  // nothing of the test listens on the game's port.
  try { await belegePort(t, 25565); } catch (e) { if (e.code !== 'EADDRINUSE') throw e; }
  const ziel = await freierPort();
  const { seite } = await aufbau(t, { vorher: (p) => api(p, '/ping', { Ping: 7000 }) });
  const server = ` 127.0.0.1:${ziel} `;
  await seite.fill('#server', server);

  // [typed into the port field, port in the request, message afterwards, address afterwards]
  const faelle = [
    ['', 25565, 'Fehler: Port 25565 ist schon belegt', 'localhost'],
    ['70000', 70000, 'Fehler: Port 70000 ist schon belegt', 'localhost:70000'],
    ['0', 25565, 'Fehler: Port 25565 ist schon belegt', 'localhost'],
    ['-3', -3, 'Fehler: Port -3 ist schon belegt', 'localhost:-3'],
    // The API cannot read a fraction as a port and ignores the start.
    ['1.5', 1.5, 'Fehler: Port -3 ist schon belegt', 'localhost:-3'],
  ];
  for (const [feld, port, meldung, adresse] of faelle) {
    await seite.fill('#port', feld);
    const anfrage = await klickeUndWarte(seite, '#los', '/start');
    assert.equal(anfrage.method(), 'POST', `Port "${feld}"`);
    assert.deepEqual(JSON.parse(anfrage.postData()), { server, port, ping: 5000 }, `Port "${feld}"`);
    await warteAufText(seite, '#meldung', meldung);
    await warteAufText(seite, '#adresse', adresse);
    assert.equal(await text(seite, '#los'), 'Starten');
  }
});

test('Verzoegerung: ein Zug schickt einen Wert, Voreinstellungen ihren, das laufende Relais nimmt ihn', T, async (t) => {
  const { programm, seite } = await aufbau(t);
  await starteRelais(seite);
  const pings = sammle(seite, '/ping');

  // 20 slider moves 10 ms apart, as a drag produces them.
  const zug = await seite.evaluate(async () => {
    performance.clearResourceTimings();
    const regler = document.getElementById('regler');
    const zuege = [];
    for (let i = 1; i <= 20; i++) {
      const at = performance.now();
      regler.value = String(1000 + i * 10);
      regler.dispatchEvent(new Event('input', { bubbles: true }));
      zuege.push(at);
      if (i < 20) await new Promise((r) => setTimeout(r, 10));
    }
    const wertDanach = document.getElementById('wert').textContent;
    const bis = performance.now() + 3000;
    const gesendet = () => performance.getEntriesByType('resource')
      .filter((e) => new URL(e.name).pathname === '/ping').map((e) => e.startTime);
    while (gesendet().length === 0 && performance.now() < bis) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 400));
    return { zuege, wertDanach, gesendet: gesendet() };
  });
  assert.equal(zug.wertDanach, '+1200 ms', 'the value shows at once');
  // A send may only happen where the slider rested for 60 ms or more; a
  // busy machine can stretch a 10 ms gap that far, then one more is right.
  const lange = zug.zuege.slice(1).filter((at, i) => at - zug.zuege[i] >= 60).length;
  assert.ok(zug.gesendet.length >= 1 && zug.gesendet.length <= 1 + lange,
    `sends: ${zug.gesendet.length}, long rests: ${lange}`);
  const letzterZug = zug.zuege.at(-1);
  const letzteSendung = zug.gesendet.at(-1);
  // Timers never fire early; the page's clock is coarsened by under 1 ms.
  assert.ok(letzteSendung - letzterZug >= 59, `sent ${letzteSendung - letzterZug} ms after the last move`);
  assert.ok(letzteSendung - letzterZug < 2000, `sent ${letzteSendung - letzterZug} ms after the last move`);
  assert.equal(pings.length, zug.gesendet.length);
  assert.equal(pings.at(-1).methode, 'POST');
  assert.equal(pings.at(-1).daten, '{"Ping":1200}');
  assert.equal((await api(programm, '/status')).json.einst.ping, 1200);

  // Each preset sends its own value; 0 included.
  for (const ms of [500, 0, 2000, 50]) {
    const anfrage = await klickeUndWarte(seite, `[data-ms="${ms}"]`, '/ping');
    assert.equal(anfrage.postData(), JSON.stringify({ Ping: ms }));
    assert.equal(await seite.inputValue('#regler'), String(ms));
    assert.equal(await text(seite, '#wert'), `+${ms} ms`);
    const status = (await api(programm, '/status')).json;
    assert.equal(status.laeuft, true);
    assert.equal(status.einst.ping, ms, 'the running relay takes the new delay');
  }
  assert.equal(await text(seite, '#los'), 'Stoppen', 'a delay change does not restart the relay');
});

test('Fehler: Start auf belegtem Port wird rot gemeldet, andere Meldungen nicht', T, async (t) => {
  const belegt = await belegePort(t);
  const { seite } = await aufbau(t);
  const textfarbe = await stil(seite, 'body', 'color');
  assert.equal(await stil(seite, '#meldung', 'opacity'), '0.7');

  await seite.fill('#server', `127.0.0.1:${await freierPort()}`);
  await seite.fill('#port', String(belegt.port));
  await klickeUndWarte(seite, '#los', '/start');
  await warteAufText(seite, '#meldung', `Fehler: Port ${belegt.port} ist schon belegt`);
  assert.equal(await seite.locator('#meldung').evaluate((m) => m.className), 'fehler');
  assert.equal(await stil(seite, '#meldung', 'color'), ROT);
  assert.equal(await stil(seite, '#meldung', 'opacity'), '1');
  assert.equal(await text(seite, '#los'), 'Starten');
  assert.equal(await istSichtbar(seite, '#info'), false);

  // A good start after it: the message is no longer red.
  await belegt.schliesse();
  await seite.fill('#port', String(await freierPort()));
  await seite.click('#los');
  await warteAufText(seite, '#los', 'Stoppen');
  assert.match(await text(seite, '#meldung'), /^Bereit – leitet an /);
  assert.equal(await hatKlasse(seite, '#meldung', 'fehler'), false);
  assert.equal(await stil(seite, '#meldung', 'color'), textfarbe);
  assert.equal(await stil(seite, '#meldung', 'opacity'), '0.7');
});

test('Zaehler und letzte Zeile: Hinweis ohne Versuch, Fehler rot, Erfolg in Textfarbe', T, async (t) => {
  const { seite } = await aufbau(t);
  const { ziel, lokal } = await starteRelais(seite);
  const textfarbe = await stil(seite, 'body', 'color');

  await warteAufText(seite, '#letzte', KEIN_VERSUCH);
  assert.equal(await stil(seite, '#letzte', 'color'), textfarbe);
  assert.equal(await text(seite, '#versuche'), '0');

  // Minecraft's first attempt: the target port is closed, the dial fails.
  const erster = await verbinde(lokal);
  t.after(() => erster.destroy());
  await warteAufText(seite, '#versuche', '1');
  await seite.waitForFunction((z) => document.getElementById('letzte').textContent
    .startsWith(`Fehler: Server 127.0.0.1:${z} nicht erreichbar`), ziel);
  assert.equal(await stil(seite, '#letzte', 'color'), ROT);

  // Now the target exists: the second attempt gets through and stays open.
  const server = await lausche(net.createServer((s) => s.on('error', () => {})), ziel);
  t.after(() => schliesse(server));
  const zweiter = await verbinde(lokal);
  t.after(() => zweiter.destroy());
  await warteAufText(seite, '#versuche', '2');
  await warteAufText(seite, '#letzte', 'Minecraft verbunden, Server antwortet');
  await warteAufText(seite, '#anzahl', '1');
  assert.equal(await stil(seite, '#letzte', 'color'), textfarbe);

  zweiter.destroy();
  await warteAufText(seite, '#anzahl', '0');
});

test('Programm beenden: Seite zeigt nur noch "Beendet", Abfragen enden, Programm endet mit 0', T, async (t) => {
  const { programm, seite } = await aufbau(t);
  // Requests in the order the page sends them.
  const anfragen = [];
  seite.on('request', (r) => anfragen.push({ pfad: pfadVon(r), methode: r.method(), daten: r.postData() }));
  // Act right after a poll has been answered: a poll still under way after
  // /ende would keep the program alive until a second check, 3 s later.
  await nachAbfrage(seite);
  const vorher = performance.now();
  await seite.click('#beenden');

  // All that remains, inside the page's main landmark.
  const kinder = await seite.evaluate(() => [...document.body.children].map((k) => [k.tagName,
    [...k.children].map((e) => [e.tagName, e.textContent])]));
  assert.deepEqual(kinder, [['MAIN', [['H1', 'Beendet'], ['P', 'Du kannst dieses Fenster jetzt schließen.']]]]);

  const { code, signal } = await frist(programm.ende, 15_000, 'Programmende');
  const dauer = performance.now() - vorher;
  assert.equal(code, 0);
  assert.equal(signal, null);
  assert.ok(dauer >= 3000, `ended ${dauer} ms after the click`);
  const ende = anfragen.findIndex((a) => a.pfad === '/ende');
  assert.ok(ende >= 0, 'the end button sends /ende');
  assert.deepEqual(anfragen[ende], { pfad: '/ende', methode: 'POST', daten: null });
  assert.deepEqual(anfragen.slice(ende + 1), [], 'nothing after /ende, no status poll above all');
});

// Hiding the page sends /ende as a beacon. The program then ends 3 s later,
// unless a status request follows, as one does from a reloaded page.
const verbergen = [
  ['Schliessen', async (seite) => seite.close({ runBeforeUnload: true }), true],
  ['Wegnavigieren', async (seite) => seite.goto('about:blank'), true],
  // The new page's status requests are blocked here, so only the beacon of
  // the reload reaches the program: it ends. They are blocked in the browser's
  // network layer; intercepting requests instead can swallow the beacon.
  ['Neu laden ohne Statusabfrage danach', async (seite) => {
    const cdp = await seite.context().newCDPSession(seite);
    await cdp.send('Network.enable');
    await cdp.send('Network.setBlockedURLs', { urls: ['*/status'] });
    await seite.reload();
  }, true],
  ['Neu laden', async (seite) => seite.reload(), false],
];
for (const [name, aktion, endet] of verbergen) {
  test(`Seite verbergen: ${name} ${endet ? 'beendet das Programm' : 'haelt das Programm am Leben'}`, T, async (t) => {
    const { programm, seite } = await aufbau(t);
    if (endet) {
      // A poll answered after the beacon would rightly keep the program alive;
      // on a busy machine one may be under way just then. So the poll stops
      // first, and the test waits until no status request is open any more.
      const offen = new Set();
      seite.on('request', (r) => { if (pfadVon(r) === '/status') offen.add(r); });
      for (const ereignis of ['requestfinished', 'requestfailed']) seite.on(ereignis, (r) => offen.delete(r));
      await nachAbfrage(seite);
      await seite.evaluate(() => clearInterval(abfrage));
      await warteBis(() => offen.size === 0, 10_000);
      assert.equal(offen.size, 0, 'status requests still open');
    } else {
      await nachAbfrage(seite);
    }
    const vorher = performance.now();
    await aktion(seite);
    if (endet) {
      const { code, signal } = await frist(programm.ende, 15_000, 'Programmende');
      const dauer = performance.now() - vorher;
      assert.equal(code, 0);
      assert.equal(signal, null);
      assert.ok(dauer >= 3000, `ended ${dauer} ms after hiding the page`);
    } else {
      await warteAufFuellung(seite);
      await pause(5000);
      assert.equal(programm.laeuftNoch(), true, 'still running 5 s after the reload');
    }
  });
}

test('Fremde Seite: Bilder auf die API einer anderen Loopback-Seite werden abgewiesen, die eigene Seite geht', T, async (t) => {
  const programm = await starteProgramm(t);
  const lokal = await freierPort();
  const start = await api(programm, '/start', startKoerper(1, lokal, 100));
  assert.equal(start.json.laeuft, true);

  // Another site on the loopback: a page whose images point at the control API.
  const ziele = ['/ende', '/stopp', '/ping', '/start'];
  const fremd = http.createServer((anfrage, antwort) => {
    antwort.setHeader('Content-Type', 'text/html; charset=utf-8');
    antwort.end('<!DOCTYPE html><body>' +
      ziele.map((z) => `<img src="${new URL(z, programm.url)}">`).join('') + '</body>');
  });
  await lausche(fremd);
  t.after(() => schliesse(fremd));

  const { seite } = await oeffneBrowser(t);
  // The browser sends each image request (marked as coming from another
  // site); it may then hide the refusal's answer from the page, so only
  // the requests themselves are looked at here and the program's state below.
  const gesendet = new Set();
  seite.on('request', (r) => {
    const url = new URL(r.url());
    if (url.origin + '/' === programm.url) gesendet.add(url.pathname);
  });
  await seite.goto(`http://127.0.0.1:${fremd.address().port}/`);
  await seite.waitForFunction(() => [...document.images].every((b) => b.complete));
  await pause(200);
  for (const z of ziele) assert.ok(gesendet.has(z), `${z} requested by the other page`);

  // /ende must not have armed the watchdog: 3 s pass without any status answer.
  await pause(4000);
  assert.equal(programm.laeuftNoch(), true, 'the program must keep running');

  // The control page itself still works, in the same browser.
  await seite.goto(programm.url);
  await warteAufText(seite, '#los', 'Stoppen');
  assert.equal(await seite.inputValue('#port'), String(lokal), 'the relay still runs as started');
  await seite.click('#los');
  await warteAufText(seite, '#los', 'Starten');
});

test('Aussehen: kein Mass, keine Farbe, keine Schrift weicht im hellen Modus ab, Knoepfe in einer Reihe', T, async (t) => {
  const { seite } = await aufbau(t);
  await seite.emulateMedia({ colorScheme: 'light' });
  const grau6 = 'rgba(136, 136, 136, 0.4)';
  const schrift = '"Segoe UI", system-ui, sans-serif';
  // [selector, CSS property, computed value]
  const faelle = [
    ['body', 'margin-top', '0px'], ['body', 'margin-left', '0px'], ['body', 'padding-top', '22px'],
    ['body', 'padding-left', '22px'], ['body', 'font-family', schrift], ['body', 'background-color', 'rgb(255, 255, 255)'],
    ['h1', 'font-size', '20px'], ['h1', 'margin-bottom', '18px'],
    ['label[for=server]', 'display', 'block'], ['label[for=server]', 'font-size', '13px'],
    ['label[for=server]', 'opacity', '0.7'], ['label[for=server]', 'margin-top', '12px'],
    ['label[for=server]', 'margin-bottom', '4px'],
    ['#server', 'padding', '7px 9px'], ['#server', 'border', `1px solid ${grau6}`],
    ['#server', 'border-radius', '6px'], ['#server', 'font-family', schrift], ['#server', 'width', '416px'],
    ['#port', 'width', '110px'], ['#port', 'padding', '7px 9px'], ['#port', 'border', `1px solid ${grau6}`],
    ['.zeile', 'display', 'flex'], ['.zeile', 'justify-content', 'space-between'],
    ['.zeile', 'align-items', 'baseline'], ['.zeile', 'margin-top', '16px'],
    ['#wert', 'font-weight', '600'], ['#wert', 'font-variant-numeric', 'tabular-nums'],
    ['#regler', 'width', '416px'], ['#regler', 'margin-top', '8px'], ['#regler', 'margin-bottom', '8px'],
    ['.knoepfe', 'display', 'flex'],
    ['[data-ms="0"]', 'padding', '6px 12px'], ['[data-ms="0"]', 'border-radius', '6px'],
    ['[data-ms="0"]', 'border', `1px solid ${grau6}`], ['[data-ms="0"]', 'cursor', 'pointer'],
    ['[data-ms="0"]', 'font-family', schrift],
    ['#los', 'width', '416px'], ['#los', 'margin-top', '18px'], ['#los', 'padding', '10px'],
    ['#los', 'font-weight', '600'], ['#los', 'background-color', 'rgb(10, 100, 216)'],
    ['#los', 'border', '1px solid rgb(10, 100, 216)'], ['#los', 'color', 'rgb(255, 255, 255)'],
    ['#los', 'border-radius', '6px'], ['#los', 'cursor', 'pointer'],
    ['#beenden', 'width', '416px'], ['#beenden', 'margin-top', '8px'], ['#beenden', 'padding', '6px 12px'],
    ['hr', 'border-top', '1px solid rgba(136, 136, 136, 0.267)'], ['hr', 'margin-top', '18px'],
    ['hr', 'margin-bottom', '12px'],
    ['.klein >> nth=0', 'font-size', '13px'], ['.klein >> nth=0', 'opacity', '0.7'], ['.klein >> nth=0', 'margin-top', '8px'],
    ['.klein >> nth=0', 'margin-bottom', '8px'],
    ['#meldung', 'opacity', '0.7'],
    ['#adresse', 'font-family', 'Consolas, ui-monospace, monospace'], ['#adresse', 'font-size', '15px'],
    ['#adresse', 'padding', '2px 6px'], ['#adresse', 'border-radius', '4px'],
    ['#adresse', 'background-color', 'rgba(136, 136, 136, 0.133)'],
    ['#kopieren', 'padding', '6px 12px'], ['#kopieren', 'border-radius', '6px'],
    ['#letzte', 'font-size', '13px'], ['#letzte', 'opacity', '0.7'], ['#letzte', 'margin-top', '8px'],
  ];
  const abweichungen = [];
  for (const [auswahl, eigenschaft, erwartet] of faelle) {
    const ist = await stil(seite, auswahl, eigenschaft);
    if (ist !== erwartet) abweichungen.push(`${auswahl} ${eigenschaft}: ${ist}, expected ${erwartet}`);
  }
  assert.deepEqual(abweichungen, []);

  // Presets side by side, 6 px apart.
  const kaesten = await seite.locator('[data-ms]').evaluateAll((k) => k.map((e) => e.getBoundingClientRect().toJSON()));
  for (let i = 1; i < kaesten.length; i++) {
    assert.equal(kaesten[i].top, kaesten[0].top, 'one row');
    assert.equal(Math.round(kaesten[i].left - kaesten[i - 1].right), 6, 'gap');
  }
  // Caption and value of the delay row at its two ends.
  const zeile = await seite.locator('.zeile').evaluate((z) => ({
    rand: z.getBoundingClientRect().toJSON(),
    wert: document.getElementById('wert').getBoundingClientRect().toJSON(),
    titel: z.firstElementChild.getBoundingClientRect().toJSON(),
  }));
  assert.equal(Math.round(zeile.titel.left), Math.round(zeile.rand.left));
  assert.equal(Math.round(zeile.wert.right), Math.round(zeile.rand.right));
});

test('Bildschirmfotos: hell und dunkel bei 460 × 640 und 320 px Breite nichts abgeschnitten, Farben folgen dem Farbschema des Systems', T, async (t) => {
  const { seite } = await aufbau(t);
  await starteRelais(seite);
  await warteAufText(seite, '#letzte', KEIN_VERSUCH);
  await mkdir(BILDER, { recursive: true });

  const hintergrund = {};
  for (const modus of ['light', 'dark']) {
    await seite.emulateMedia({ colorScheme: modus });
    const mass = await seite.evaluate(() => {
      const d = document.documentElement;
      const ueber = [...document.body.querySelectorAll('*')]
        .filter((e) => e.getClientRects().length > 0)
        .filter((e) => { const r = e.getBoundingClientRect(); return r.right > innerWidth || r.bottom > innerHeight || r.left < 0; })
        .map((e) => e.id || e.tagName);
      return { breite: d.scrollWidth, hoehe: d.scrollHeight, fenster: [innerWidth, innerHeight], ueber };
    });
    assert.deepEqual(mass.fenster, [460, 640]);
    assert.ok(mass.breite <= 460 && mass.hoehe <= 640, `${modus}: content ${mass.breite} × ${mass.hoehe}`);
    assert.deepEqual(mass.ueber, [], `${modus}: elements outside the window`);
    hintergrund[modus] = await stil(seite, 'body', 'background-color');
    const datei = path.join(BILDER, modus === 'light' ? 'seite-hell.png' : 'seite-dunkel.png');
    await seite.screenshot({ path: datei });
  }
  // 320 px, as the app window at 200 % zoom: nothing beside the window, the
  // whole page on the picture (it is taller than the window there).
  await seite.setViewportSize({ width: 320, height: 640 });
  for (const modus of ['light', 'dark']) {
    await seite.emulateMedia({ colorScheme: modus });
    const mass = await seite.evaluate(() => ({
      breite: document.documentElement.scrollWidth,
      ueber: [...document.body.querySelectorAll('*')]
        .filter((e) => e.getClientRects().length > 0)
        .filter((e) => { const r = e.getBoundingClientRect(); return r.right > innerWidth || r.left < 0; })
        .map((e) => e.id || e.dataset.ms || e.tagName),
    }));
    assert.ok(mass.breite <= 320, `${modus}: content ${mass.breite} px wide at 320`);
    assert.deepEqual(mass.ueber, [], `${modus}: elements beside the window at 320`);
    const datei = path.join(BILDER, modus === 'light' ? 'seite-320-hell.png' : 'seite-320-dunkel.png');
    await seite.screenshot({ path: datei, fullPage: true });
  }
  // The page follows the system's colour scheme.
  const hell = (farbe) => { const [r, g, b] = farbe.match(/\d+/g).map(Number); return (r + g + b) / 3; };
  assert.ok(hell(hintergrund.light) > 200, `light background ${hintergrund.light}`);
  assert.ok(hell(hintergrund.dark) < 60, `dark background ${hintergrund.dark}`);
  await seite.emulateMedia({ colorScheme: 'dark' });
  assert.ok(hell(await stil(seite, 'body', 'color')) > 180, 'light text in dark mode');
  assert.ok(hell(await stil(seite, '#server', 'background-color')) < 100, 'dark fields in dark mode');
});

// ---------------------------------------------------------------------------
// A screen reader, a small window, a double click.

test('Barrierefreiheit: axe findet in vier Zustaenden und beiden Farbschemata nur Kontraste', T, async (t) => {
  const belegt = await belegePort(t);
  const { seite } = await aufbau(t);
  let lokal = null;
  // The states a player meets, reached one after another on the same page.
  const zustaende = [
    ['aus', async () => warteAufText(seite, '#meldung', 'Aus')],
    ['Portfehler', async () => {
      await seite.fill('#server', `127.0.0.1:${await freierPort()}`);
      await seite.fill('#port', String(belegt.port));
      await seite.click('#los');
      await warteAufText(seite, '#meldung', `Fehler: Port ${belegt.port} ist schon belegt`);
    }],
    ['laeuft', async () => {
      ({ lokal } = await starteRelais(seite));
      await warteAufText(seite, '#letzte', KEIN_VERSUCH);
    }],
    ['Serverfehler', async () => fehlversuch(t, seite, lokal)],
  ];
  const andere = [];
  for (const [zustand, herstellen] of zustaende) {
    await herstellen();
    for (const schema of ['light', 'dark']) {
      await seite.emulateMedia({ colorScheme: schema });
      for (const v of await axeVerstoesse(seite)) {
        const ziele = v.nodes.map((n) => n.target.join(' '));
        if (v.id !== 'color-contrast') {
          andere.push(`${zustand}/${schema}: ${v.id} (${v.impact}) ${ziele.join(', ')}`);
          continue;
        }
        // Contrast is reported, not failed: the page keeps its colours.
        for (const n of v.nodes) {
          const d = n.any.find((c) => c.id === 'color-contrast')?.data ?? {};
          t.diagnostic(`Kontrast ${zustand}/${schema} ${n.target.join(' ')}: ${d.contrastRatio}:1 ` +
            `(verlangt ${d.expectedContrastRatio}) ${d.fgColor} auf ${d.bgColor}`);
        }
      }
    }
  }
  assert.deepEqual(andere, []);
});

test('Namen und Rollen: Regler mit Beschriftung und Einheit, Knopfreihe als Gruppe, Hauptbereich', T, async (t) => {
  const { seite } = await aufbau(t);
  // The slider's name as the browser computes it for a screen reader, and the
  // value text it reads out in place of the bare number. (The browser's
  // debugging tree does not show that text, so it is read from the attribute.)
  const regler = async () => {
    const knoten = (await axBaum(seite)).filter((n) => n.role?.value === 'slider');
    assert.equal(knoten.length, 1, 'one slider');
    return {
      name: knoten[0].name?.value,
      werttext: await seite.getAttribute('#regler', 'aria-valuetext'),
      wert: await text(seite, '#wert'),
    };
  };
  const ping = (ms) => ({ name: 'Zusätzlicher Ping', werttext: `+${ms} ms`, wert: `+${ms} ms` });
  assert.deepEqual(await regler(), ping(100), 'from the first status document');
  await seite.click('[data-ms="500"]');
  assert.deepEqual(await regler(), ping(500), 'after a preset');
  await seite.focus('#regler');
  await seite.keyboard.press('ArrowRight');
  assert.deepEqual(await regler(), ping(510), 'after a key on the slider');

  const gruppe = seite.getByRole('group', { name: 'Ping-Voreinstellungen in Millisekunden', exact: true });
  assert.deepEqual(await gruppe.getByRole('button').allTextContents(), ['0', '50', '100', '200', '500', '1000', '2000']);
  // Everything the page shows lies in its one main landmark.
  assert.equal(await seite.getByRole('main').count(), 1);
  const aussen = await seite.evaluate(() => [...document.body.children]
    .filter((e) => e.tagName !== 'MAIN' && e.tagName !== 'SCRIPT').map((e) => e.tagName));
  assert.deepEqual(aussen, []);
});

test('Statuszeilen: Meldung und letzte Zeile sind Statusbereiche, eine Abfrage mit gleichem Text schreibt nichts', T, async (t) => {
  const { seite } = await aufbau(t);
  const { lokal } = await starteRelais(seite);
  await warteAufText(seite, '#letzte', KEIN_VERSUCH);
  assert.deepEqual(await seite.getByRole('status').evaluateAll((s) => s.map((e) => e.id)), ['meldung', 'letzte']);

  // Every write to a live region is read out again; count them.
  await seite.evaluate(() => {
    window.schreibungen = { meldung: 0, letzte: 0 };
    for (const id of Object.keys(window.schreibungen)) {
      new MutationObserver((liste) => { window.schreibungen[id] += liste.length; })
        .observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    }
  });
  // Three polls answered with the same texts, and the poll after them sent,
  // so the third answer has been shown.
  for (let i = 0; i < 3; i++) await nachAbfrage(seite);
  await seite.waitForRequest((r) => pfadVon(r) === '/status', { timeout: 5000 });
  assert.deepEqual(await seite.evaluate(() => window.schreibungen), { meldung: 0, letzte: 0 });

  // A changed text is written (and so announced); the unchanged message is not.
  await fehlversuch(t, seite, lokal);
  const danach = await seite.evaluate(() => window.schreibungen);
  assert.equal(danach.meldung, 0);
  assert.ok(danach.letzte >= 1, 'the new outcome is written');
});

for (const [wie, druecke] of [
  ['Klick', (seite) => seite.click('#beenden')],
  ['Tastatur', async (seite) => { await seite.focus('#beenden'); await seite.keyboard.press('Enter'); }],
]) {
  test(`Programm beenden per ${wie}: "Beendet" bekommt den Fokus, axe findet nichts`, T, async (t) => {
    const { seite } = await aufbau(t);
    await druecke(seite);
    await warteAufText(seite, 'h1', 'Beendet');
    const fokus = await seite.evaluate(() => [document.activeElement.tagName, document.activeElement.textContent]);
    assert.deepEqual(fokus, ['H1', 'Beendet']);
    assert.deepEqual((await axeVerstoesse(seite)).map((v) => v.id), []);
  });
}

test('Schmale Fenster: von 320 px an liegt nichts neben der Seite, bei 460 px die Knoepfe in einer Reihe', T, async (t) => {
  const { seite } = await aufbau(t);
  // Running, with the longest texts the page shows: address line and a failed attempt.
  const { lokal } = await starteRelais(seite);
  await fehlversuch(t, seite, lokal);
  const abweichungen = [];
  for (const breite of [320, 420, 444, 460]) {
    await seite.setViewportSize({ width: breite, height: 640 });
    const mass = await seite.evaluate(() => {
      const b = getComputedStyle(document.body);
      const links = parseFloat(b.paddingLeft);
      const rechts = innerWidth - parseFloat(b.paddingRight);
      const ueber = [...document.body.querySelectorAll('*')]
        .filter((e) => e.getClientRects().length > 0)
        .filter((e) => { const r = e.getBoundingClientRect(); return r.left < links - 0.5 || r.right > rechts + 0.5; })
        .map((e) => e.id || e.dataset.ms || e.className || e.tagName);
      const reihen = new Set([...document.querySelectorAll('[data-ms]')].map((k) => k.getBoundingClientRect().top));
      return { breite: document.documentElement.scrollWidth, ueber, reihen: reihen.size };
    });
    if (mass.breite > breite) abweichungen.push(`${breite}: content ${mass.breite} px wide`);
    if (mass.ueber.length) abweichungen.push(`${breite}: beside the page: ${mass.ueber.join(' ')}`);
    if (breite === 460 && mass.reihen !== 1) abweichungen.push(`460: presets in ${mass.reihen} rows`);
  }
  assert.deepEqual(abweichungen, []);
});

for (const abstand of [15, 150]) {
  test(`Doppelklick auf Starten (${abstand} ms): ein /start, kein /stopp, das Relais laeuft`, T, async (t) => {
    const { programm, seite } = await aufbau(t);
    await seite.fill('#server', `127.0.0.1:${await freierPort()}`);
    await seite.fill('#port', String(await freierPort()));
    const starts = sammle(seite, '/start');
    const stopps = sammle(seite, '/stopp');
    await seite.evaluate(() => {
      window.klicks = [];
      document.getElementById('los').addEventListener('click', (e) => window.klicks.push(e.detail));
    });

    // A double click as the mouse delivers it: the second click counts 2.
    const kasten = await seite.locator('#los').boundingBox();
    await seite.mouse.move(kasten.x + kasten.width / 2, kasten.y + kasten.height / 2);
    await seite.mouse.down({ clickCount: 1 });
    await seite.mouse.up({ clickCount: 1 });
    await pause(abstand);
    await seite.mouse.down({ clickCount: 2 });
    await seite.mouse.up({ clickCount: 2 });
    assert.deepEqual(await seite.evaluate(() => window.klicks), [1, 2]);

    await warteAufText(seite, '#los', 'Stoppen');
    // A poll answered after the clicks: what they sent has been answered.
    await nachAbfrage(seite);
    assert.equal(starts.length, 1, 'one /start');
    assert.equal(stopps.length, 0, 'no /stopp');
    assert.equal((await api(programm, '/status')).json.laeuft, true);
    assert.equal(await text(seite, '#los'), 'Stoppen');

    // A single click, and the keyboard (no click count), still act.
    await klickeUndWarte(seite, '#los', '/stopp');
    await warteAufText(seite, '#los', 'Starten');
    await seite.focus('#los');
    await seite.keyboard.press('Enter');
    await warteAufText(seite, '#los', 'Stoppen');
    assert.deepEqual([starts.length, stopps.length], [2, 1]);
  });
}
