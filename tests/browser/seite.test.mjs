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
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { after, test } from 'node:test';
import { promisify } from 'node:util';

import nbt from 'prismarine-nbt';

import {
  AUSSEN, BILDER, FENSTER, KEIN_VERSUCH, ROT, WAYLAND,
  api, aufbau, axBaum, axeVerstoesse, belegePort, echoServer, freierPort, frist, hatKlasse, istSichtbar, klickeUndWarte, lausche, nachAbfrage,
  oeffneAppFenster, oeffneBrowser, pause, pfadVon, sammle, schliesse, schliesseBrowser, startKoerper, starteProgramm, stil, text,
  verbinde, verkehr, warteAufFuellung, warteAufText, warteBis,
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

test('Ladezustand: vor dem ersten Statusdokument stimmen Aufbau, Texte und Attribute, und die Seite laedt nur sich, /status und /serverliste', T, async (t) => {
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

  // After the first status document the page asks once for the saved servers.
  const liste = seite.waitForRequest((r) => pfadVon(r) === '/serverliste', { timeout: 5000 });
  freigeben();
  await warteAufFuellung(seite);
  await seite.unroute('**/status');
  await liste;
  // The page loads nothing but itself and the API; no site icon request either.
  const pfade = new Set(anfragen.map((u) => { const x = new URL(u); return x.origin === new URL(programm.url).origin ? x.pathname : u; }));
  assert.deepEqual([...pfade].sort(), ['/', '/serverliste', '/status']);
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
  const voll = `${FENSTER.width - 2 * 22}px`;
  // [selector, CSS property, computed value]
  const faelle = [
    ['body', 'margin-top', '0px'], ['body', 'margin-left', '0px'], ['body', 'padding-top', '22px'],
    ['body', 'padding-left', '22px'], ['body', 'font-family', schrift], ['body', 'background-color', 'rgb(255, 255, 255)'],
    ['h1', 'font-size', '20px'], ['h1', 'margin-bottom', '18px'],
    ['label[for=server]', 'display', 'block'], ['label[for=server]', 'font-size', '13px'],
    ['label[for=server]', 'opacity', '0.7'], ['label[for=server]', 'margin-bottom', '4px'],
    ['#server', 'padding', '7px 9px'], ['#server', 'border', `1px solid ${grau6}`],
    ['#server', 'border-radius', '6px'], ['#server', 'font-family', schrift],
    ['#port', 'width', '110px'], ['#port', 'padding', '7px 9px'], ['#port', 'border', `1px solid ${grau6}`],
    ['.zeile', 'display', 'flex'], ['.zeile', 'justify-content', 'space-between'],
    ['.zeile', 'align-items', 'baseline'], ['.zeile', 'margin-top', '16px'],
    ['#wert', 'font-weight', '600'], ['#wert', 'font-variant-numeric', 'tabular-nums'],
    ['#regler', 'width', voll], ['#regler', 'margin-top', '8px'], ['#regler', 'margin-bottom', '8px'],
    ['.knoepfe', 'display', 'flex'],
    ['[data-ms="0"]', 'padding', '6px 12px'], ['[data-ms="0"]', 'border-radius', '6px'],
    ['[data-ms="0"]', 'border', `1px solid ${grau6}`], ['[data-ms="0"]', 'cursor', 'pointer'],
    ['[data-ms="0"]', 'font-family', schrift],
    ['#los', 'padding', '10px'],
    ['#los', 'font-weight', '600'], ['#los', 'background-color', 'rgb(10, 100, 216)'],
    ['#los', 'border', '1px solid rgb(10, 100, 216)'], ['#los', 'color', 'rgb(255, 255, 255)'],
    ['#los', 'border-radius', '6px'], ['#los', 'cursor', 'pointer'],
    ['#beenden', 'padding', '6px 12px'],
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

  // In the app window server and port stand side by side, 12 px apart, and so
  // do start/stop and end, 8 px apart, the start/stop button the wider; both
  // pairs fill the column. The labels stand 18 px below the heading (its
  // margin and theirs merge) and start/stop 18 px below the presets.
  const k = await seite.evaluate(() => Object.fromEntries(
    ['h1', 'label[for=server]', 'label[for=port]', '#server', '#port', '.knoepfe', '#los', '#beenden']
      .map((a) => [a, document.querySelector(a).getBoundingClientRect().toJSON()])));
  const [links, rechts] = [22, FENSTER.width - 22];
  const abstaende = {
    'label unter h1': k['label[for=server]'].top - k.h1.bottom,
    'Port-Label neben Server-Label': k['label[for=port]'].top - k['label[for=server]'].top,
    'Server links': k['#server'].left - links,
    'Server bis Port': k['#port'].left - k['#server'].right,
    'Port rechts': rechts - k['#port'].right,
    'Port neben Server': k['#port'].top - k['#server'].top,
    'los unter Knoepfen': k['#los'].top - k['.knoepfe'].bottom,
    'los links': k['#los'].left - links,
    'los bis beenden': k['#beenden'].left - k['#los'].right,
    'beenden rechts': rechts - k['#beenden'].right,
    'beenden neben los': k['#beenden'].top - k['#los'].top,
  };
  assert.deepEqual(Object.fromEntries(Object.entries(abstaende).map(([n, v]) => [n, Math.round(v)])), {
    'label unter h1': 18, 'Port-Label neben Server-Label': 0, 'Server links': 0, 'Server bis Port': 12,
    'Port rechts': 0, 'Port neben Server': 0, 'los unter Knoepfen': 18, 'los links': 0, 'los bis beenden': 8,
    'beenden rechts': 0, 'beenden neben los': 0,
  });
  assert.ok(k['#los'].width > k['#beenden'].width, `start/stop ${k['#los'].width} px, end ${k['#beenden'].width} px`);
});

test('Bildschirmfotos: hell und dunkel im App-Fenster und bei 320 px Breite nichts abgeschnitten, Farben folgen dem Farbschema des Systems', T, async (t) => {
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
    assert.deepEqual(mass.fenster, [FENSTER.width, FENSTER.height]);
    assert.ok(mass.breite <= FENSTER.width && mass.hoehe <= FENSTER.height, `${modus}: content ${mass.breite} × ${mass.hoehe}`);
    assert.deepEqual(mass.ueber, [], `${modus}: elements outside the window`);
    hintergrund[modus] = await stil(seite, 'body', 'background-color');
    const datei = path.join(BILDER, modus === 'light' ? 'seite-hell.png' : 'seite-dunkel.png');
    await seite.screenshot({ path: datei });
  }
  // 320 px, as the app window at 200 % zoom: nothing beside the window, the
  // whole page on the picture (it is taller than the window there).
  await seite.setViewportSize({ width: 320, height: FENSTER.height });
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

test('Schmale Fenster: von 320 px an liegt nichts neben der Seite, in den App-Fenstern die Knoepfe in einer Reihe, bei 320 px Feld unter Feld und Knopf unter Knopf', T, async (t) => {
  const { seite } = await aufbau(t);
  // Running, with the longest texts the page shows: address line and a failed attempt.
  const { lokal } = await starteRelais(seite);
  await fehlversuch(t, seite, lokal);
  const abweichungen = [];
  for (const breite of [320, 420, 444, WAYLAND.width, FENSTER.width]) {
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
      const k = (id) => document.getElementById(id).getBoundingClientRect();
      // Where a pair wraps: the second below the first, the first across the column.
      const darunter = (a, b, abstand) => Math.round(k(b).top - k(a).bottom) === abstand
        && Math.round(k(a).left) === links && Math.round(k(a).right) === rechts;
      return {
        breite: document.documentElement.scrollWidth, ueber, reihen: reihen.size,
        portDarunter: darunter('server', 'port', 12 + 17 + 4) || `${k('server').bottom} ${k('port').top}`,
        beendenDarunter: darunter('los', 'beenden', 8) || `${k('los').bottom} ${k('beenden').top}`,
      };
    });
    if (mass.breite > breite) abweichungen.push(`${breite}: content ${mass.breite} px wide`);
    if (mass.ueber.length) abweichungen.push(`${breite}: beside the page: ${mass.ueber.join(' ')}`);
    if (breite >= WAYLAND.width && mass.reihen !== 1) abweichungen.push(`${breite}: presets in ${mass.reihen} rows`);
    if (breite === 320 && mass.portDarunter !== true) abweichungen.push(`320: port not below the server: ${mass.portDarunter}`);
    if (breite === 320 && mass.beendenDarunter !== true) abweichungen.push(`320: end not below start/stop: ${mass.beendenDarunter}`);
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

// ---------------------------------------------------------------------------
// The figures from /messung: the game's ping, the relay's exactness and the
// last minute as a graph, shown while a connection is open.

// Starts the relay from the page towards 127.0.0.1:`ziel`; gives the local port.
async function starteZu(seite, ziel) {
  const lokal = await freierPort();
  await seite.fill('#server', `127.0.0.1:${ziel}`);
  await seite.fill('#port', String(lokal));
  await klickeUndWarte(seite, '#los', '/start');
  await warteAufText(seite, '#los', 'Stoppen');
  return lokal;
}

// A /messung answer of a running relay, with `verlauf` 60 entries long.
const messung = ({ server = null, stuecke = 0, verspaetung = null, verlauf = Array(60).fill(null), ...mehr } = {}) =>
  ({ laeuft: true, server, stuecke, verlauf, verspaetung, ...mehr });

// Answers the page's /messung requests with `jetzt.antwort` (an object as
// JSON, or { status, text } as it stands) instead of the program; while
// `jetzt.halten` is a promise, each answer (the one set when its request
// came) waits for it. `jetzt.geliefert` tells which answer each request got.
async function ersetzeMessung(seite) {
  const jetzt = { antwort: messung(), halten: null, geliefert: new WeakMap() };
  await seite.route('**/messung', async (route) => {
    const a = jetzt.antwort;
    const halten = jetzt.halten;
    if (halten) await halten;
    jetzt.geliefert.set(route.request(), a);
    if ('status' in a) await route.fulfill({ status: a.status, contentType: 'text/plain', body: a.text });
    else await route.fulfill({ contentType: 'application/json', body: JSON.stringify(a) + '\n' });
  });
  return jetzt;
}

// What the page shows of the figures: the two lines (text, and whether they
// are visible), the graph's labels and its path.
const figuren = (seite) => seite.evaluate(() => {
  const e = (id) => document.getElementById(id);
  const sichtbar = (id) => e(id).getClientRects().length > 0;
  return {
    spielping: sichtbar('spielping') ? e('spielping').textContent : null,
    genauigkeit: sichtbar('genauigkeit') ? e('genauigkeit').textContent : null,
    graph: sichtbar('verlauf'),
    oben: e('skalaOben').textContent,
    unten: e('skalaUnten').textContent,
    pfad: e('linie').getAttribute('d'),
  };
});

// Returns once the page has had the answer that `jetzt.antwort` now holds
// and the next status poll has gone out, so that answer has been dealt with.
async function nachMessung(seite, jetzt) {
  const a = jetzt.antwort;
  const antwort = await seite.waitForResponse((r) => pfadVon(r) === '/messung' && jetzt.geliefert.get(r.request()) === a,
    { timeout: 5000 });
  await antwort.finished();
  await seite.waitForRequest((r) => pfadVon(r) === '/status', { timeout: 5000 });
}

// The graph's path as runs of points [x, y] (viewBox 590 × 100, y downwards).
function strecken(pfad) {
  const aus = [];
  for (const [, befehl, x, y] of pfad.matchAll(/([ML])([\d.]+) ([\d.]+)/g)) {
    if (befehl === 'M') aus.push([]);
    aus.at(-1).push([Number(x), Number(y)]);
  }
  return aus;
}

test('Messung: Zeilen mit deutschen Zahlen, Ping im Spiel mit der geltenden Verzoegerung, Fehlantworten lassen alles stehen', T, async (t) => {
  const { seite } = await aufbau(t);
  const jetzt = await ersetzeMessung(seite);
  const lokal = await starteZu(seite, await echoServer(t));
  const spieler = await verbinde(lokal);
  t.after(() => spieler.destroy());
  await warteAufText(seite, '#anzahl', '1');

  const zeilen = (t, s, d, x) => ({
    spielping: t === null ? null : `Ping im Spiel: etwa ${t} ms (Server ${s} ms + Lagomat ${d} ms)`,
    genauigkeit: x === null ? null : `Genauigkeit: 99 % der Daten höchstens ${x} ms zu spät`,
  });
  // [delay in force (ms), /messung answer, T, S, X]: durations in µs, whole
  // ms rounded, p99 rounded up to a tenth with a decimal comma.
  const faelle = [
    [100, { server: 37_499 }, 137, 37, null],
    [100, { server: 20_500 }, 121, 21, null],
    [100, { server: 37_499, stuecke: 512, verspaetung: { max: 900, p50: 250, p99: 301 } }, 138, 37, '0,4'],
    // Nothing known (again): both lines go.
    [100, {}, null, null, null],
    [100, { server: 84_000, stuecke: 3, verspaetung: { max: 12_345, p50: 1_600, p99: 12_345 } }, 187, 84, '12,4'],
    [100, { server: null, stuecke: 7, verspaetung: { max: 1_000, p50: 0, p99: 1_000 } }, null, null, '1,0'],
    [2000, { server: 400, stuecke: 9, verspaetung: { max: 2_000, p50: 0, p99: 1_001 } }, 2000, 0, '1,1'],
    [0, { server: 5_000, stuecke: 1, verspaetung: { max: 0, p50: 0, p99: 0 } }, 5, 5, '0,0'],
    // No chunks in the last minute: the line goes, and no lateness counts.
    [50, { server: 5_000, stuecke: 0, verspaetung: null }, 55, 5, null],
  ];
  for (const [ping, antwort, tMs, sMs, x] of faelle) {
    if ((await text(seite, '#wert')) !== `+${ping} ms`) await klickeUndWarte(seite, `[data-ms="${ping}"]`, '/ping');
    jetzt.antwort = messung(antwort);
    const erwartet = zeilen(tMs, sMs, ping, x);
    const fall = JSON.stringify({ ping, antwort });
    await seite.waitForFunction((e) => {
      const zeile = (id) => {
        const el = document.getElementById(id);
        return el.getClientRects().length > 0 ? el.textContent : null;
      };
      return zeile('spielping') === e.spielping && zeile('genauigkeit') === e.genauigkeit;
    }, erwartet, { timeout: 5000 }).catch(async () => {
      const f = await figuren(seite);
      assert.deepEqual({ spielping: f.spielping, genauigkeit: f.genauigkeit }, erwartet, fall);
    });
  }

  // A refused, a failed, a broken answer and one that says the relay is off
  // leave the lines as they stand.
  jetzt.antwort = messung({ server: 37_499, stuecke: 512, verspaetung: { max: 900, p50: 250, p99: 301 } });
  await nachMessung(seite, jetzt);
  const vorher = await figuren(seite);
  assert.equal(vorher.genauigkeit, 'Genauigkeit: 99 % der Daten höchstens 0,4 ms zu spät');
  for (const antwort of [
    { status: 403, text: 'verboten\n' }, { status: 500, text: '' }, { status: 200, text: '{"laeuft":tr' },
    { laeuft: false },
  ]) {
    jetzt.antwort = antwort;
    await nachMessung(seite, jetzt);
    assert.deepEqual(await figuren(seite), vorher, JSON.stringify(antwort));
  }

  // The answer never reaches `zeige`: status members in it show nowhere.
  await seite.evaluate(() => {
    window.gezeigt = new Set();
    for (const id of ['meldung', 'anzahl', 'versuche', 'adresse']) {
      new MutationObserver(() => window.gezeigt.add(document.getElementById(id).textContent))
        .observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    }
  });
  jetzt.antwort = messung({ server: 1_000, meldung: 'Fehler: falsch', verbindungen: 9, versuche: 9,
    letzte: 'falsch', einst: { server: 'x', port: 1, ping: 1 } });
  await nachMessung(seite, jetzt);
  await nachAbfrage(seite);
  assert.equal((await figuren(seite)).spielping, 'Ping im Spiel: etwa 51 ms (Server 1 ms + Lagomat 50 ms)');
  const gezeigt = await seite.evaluate(() => [...window.gezeigt]);
  for (const falsch of ['Fehler: falsch', '9', 'localhost:1']) assert.ok(!gezeigt.includes(falsch), `${falsch} shown`);
  assert.equal(await text(seite, '#anzahl'), '1');
  assert.equal(await text(seite, '#letzte'), 'Minecraft verbunden, Server antwortet');
});

test('Messung: der Graph zeichnet die letzte Minute, Luecken fuer Sekunden ohne Verbindung, Skala oben und unten in ms', T, async (t) => {
  const { seite } = await aufbau(t);
  const jetzt = await ersetzeMessung(seite);
  const spieler = await verbinde(await starteZu(seite, await echoServer(t)));
  t.after(() => spieler.destroy());
  await warteAufText(seite, '#anzahl', '1');

  const reihe = (f) => Array.from({ length: 60 }, (_, i) => f(i));
  // [verlauf (µs), top label, runs of the line as [first index, last index]]
  const faelle = [
    [reihe(() => 137_000), '200 ms', [[0, 59]]],
    // The oldest second at the left, the newest at the right edge.
    [reihe((i) => (i < 30 ? null : 5_137_000)), '10000 ms', [[30, 59]]],
    [reihe((i) => (i === 10 || i === 20 ? null : 1_000 * i)), '100 ms', [[0, 9], [11, 19], [21, 59]]],
    // A lone second is a dot.
    [reihe((i) => (i === 59 ? 10_500 : null)), '20 ms', [[59, 59]]],
    [reihe(() => 0), '10 ms', [[0, 59]]],
  ];
  for (const [verlauf, oben, laeufe] of faelle) {
    jetzt.antwort = messung({ verlauf });
    // Each case has a top of its own: once it shows, the case's answer has been drawn.
    await seite.waitForFunction((o) => document.getElementById('skalaOben').textContent === o, oben, { timeout: 5000 });
    const f = await figuren(seite);
    assert.equal(f.graph, true);
    assert.deepEqual([f.oben, f.unten], [oben, '0 ms']);
    const topMs = Number(oben.split(' ')[0]);
    const erwartet = laeufe.map(([von, bis]) => Array.from({ length: bis - von + 1 }, (_, k) => {
      const i = von + k;
      return [i * 10, 100 - (verlauf[i] / 1000 / topMs) * 100];
    }));
    const ist = strecken(f.pfad);
    assert.equal(ist.length, erwartet.length, `runs in ${f.pfad}`);
    ist.forEach((lauf, j) => {
      assert.equal(lauf.length, erwartet[j].length, `points in run ${j}`);
      lauf.forEach(([x, y], k) => {
        assert.ok(Math.abs(x - erwartet[j][k][0]) <= 0.1 && Math.abs(y - erwartet[j][k][1]) <= 0.1,
          `point ${k} of run ${j}: ${x},${y} expected ${erwartet[j][k]}`);
      });
    });
  }
  // No second with a figure: no graph.
  jetzt.antwort = messung();
  await nachMessung(seite, jetzt);
  assert.equal((await figuren(seite)).graph, false);

  // Drawn in the text's colour, in both schemes; hidden from screen readers,
  // and within the info block's width.
  jetzt.antwort = messung({ verlauf: reihe(() => 137_000) });
  await nachMessung(seite, jetzt);
  for (const schema of ['light', 'dark']) {
    await seite.emulateMedia({ colorScheme: schema });
    const farben = await seite.evaluate(() => ({
      linie: getComputedStyle(document.getElementById('linie')).stroke,
      text: getComputedStyle(document.getElementById('verlauf')).color,
    }));
    assert.equal(farben.linie, farben.text, schema);
  }
  assert.equal(await seite.getAttribute('#verlauf', 'aria-hidden'), 'true');
  const kaesten = await seite.evaluate(() => ['info', 'verlauf', 'kurve', 'skalaOben', 'skalaUnten']
    .map((id) => document.getElementById(id).getBoundingClientRect().toJSON()));
  const [info, graph, kurve, obenK, untenK] = kaesten;
  assert.ok(graph.left >= info.left && graph.right <= info.right, 'graph within the info block');
  assert.ok(kurve.width > 300, `curve ${kurve.width} px wide at 460`);
  assert.ok(obenK.top <= kurve.top + 1 && untenK.bottom >= kurve.bottom - 1, 'labels at the top and the bottom');
});

test('Messung: nur bei offener Verbindung zu sehen, Stoppen und Starten leeren sie, eine spaete Antwort aus dem alten Lauf zaehlt nicht', T, async (t) => {
  const { seite } = await aufbau(t);
  const jetzt = await ersetzeMessung(seite);
  jetzt.antwort = messung({ server: 30_000, stuecke: 4, verspaetung: { max: 500, p50: 100, p99: 500 },
    verlauf: Array(60).fill(130_000) });
  const voll = {
    spielping: 'Ping im Spiel: etwa 130 ms (Server 30 ms + Lagomat 100 ms)',
    genauigkeit: 'Genauigkeit: 99 % der Daten höchstens 0,5 ms zu spät',
    graph: true,
  };
  const sichtbar = async () => {
    const { spielping, genauigkeit, graph } = await figuren(seite);
    return { spielping, genauigkeit, graph };
  };
  const nichts = { spielping: null, genauigkeit: null, graph: false };
  const ziel = await echoServer(t);
  const lokal = await starteZu(seite, ziel);

  // Running, answers coming, but no connection open: nothing shows.
  await nachMessung(seite, jetzt);
  await nachAbfrage(seite);
  assert.deepEqual(await sichtbar(), nichts);

  const spieler = await verbinde(lokal);
  t.after(() => spieler.destroy());
  await warteAufText(seite, '#anzahl', '1');
  await seite.waitForFunction(() => document.getElementById('spielping').getClientRects().length > 0, null, { timeout: 5000 });
  assert.deepEqual(await sichtbar(), voll);
  // Plain text: no live region among them, they change every second.
  const live = await seite.evaluate(() => [...document.querySelectorAll('[aria-live], [role]')]
    .filter((e) => ['status', 'alert', 'log', 'timer', 'marquee'].includes(e.getAttribute('role')) || e.hasAttribute('aria-live'))
    .map((e) => e.id));
  assert.deepEqual(live, ['meldung', 'letzte']);

  // The connection ends: the figures go, and come back with the next one.
  spieler.destroy();
  await warteAufText(seite, '#anzahl', '0');
  assert.deepEqual(await sichtbar(), nichts);
  const zweiter = await verbinde(lokal);
  t.after(() => zweiter.destroy());
  await warteAufText(seite, '#anzahl', '1');
  await seite.waitForFunction(() => document.getElementById('spielping').getClientRects().length > 0, null, { timeout: 5000 });

  // Stop while an answer is under way, start again and connect: the answer
  // from the old run, arriving now, shows nothing.
  let freigeben;
  jetzt.halten = new Promise((ja) => { freigeben = ja; });
  const alt = await seite.waitForRequest((r) => pfadVon(r) === '/messung', { timeout: 5000 });
  await klickeUndWarte(seite, '#los', '/stopp');
  await warteAufText(seite, '#los', 'Starten');
  const leer = await figuren(seite);
  assert.deepEqual([leer.spielping, leer.genauigkeit, leer.graph, leer.pfad], [null, null, false, '']);
  assert.deepEqual(await seite.evaluate(() => ['spielping', 'genauigkeit']
    .map((id) => document.getElementById(id).textContent)), ['', ''], 'lines emptied on the stop');

  // The new run's answers are held back too, at first.
  const neu = messung({ server: 50_000, verlauf: Array(60).fill(150_000) });
  let freigebenNeu;
  jetzt.antwort = neu;
  jetzt.halten = new Promise((ja) => { freigebenNeu = ja; });
  await klickeUndWarte(seite, '#los', '/start');
  await warteAufText(seite, '#los', 'Stoppen');
  const dritter = await verbinde(lokal);
  t.after(() => dritter.destroy());
  await warteAufText(seite, '#anzahl', '1');
  assert.deepEqual(await sichtbar(), nichts, 'no figures of the old run after the start');
  await seite.evaluate(() => {
    window.zeilen = [];
    new MutationObserver(() => window.zeilen.push(document.getElementById('spielping').textContent))
      .observe(document.getElementById('spielping'), { childList: true, characterData: true, subtree: true });
  });
  freigeben();
  await (await alt.response()).finished();
  await seite.waitForRequest((r) => pfadVon(r) === '/status', { timeout: 5000 });
  assert.deepEqual(await seite.evaluate(() => window.zeilen), [], 'the old run\'s answer shows nothing');
  assert.deepEqual(await sichtbar(), nichts);

  freigebenNeu();
  await warteAufText(seite, '#spielping', 'Ping im Spiel: etwa 150 ms (Server 50 ms + Lagomat 100 ms)');
  assert.deepEqual(await sichtbar(), { spielping: 'Ping im Spiel: etwa 150 ms (Server 50 ms + Lagomat 100 ms)',
    genauigkeit: null, graph: true });
});

// Every request of the page to the API in order, /status answers with the
// relay state they report.
function protokolliere(seite) {
  const log = [];
  seite.on('request', (r) => {
    const p = pfadVon(r);
    if (p !== '/') log.push({ art: 'anfrage', pfad: p, laeuft: null });
  });
  seite.on('response', (r) => {
    const p = pfadVon(r);
    if (p === '/' || p === '/messung') return;
    const eintrag = { art: 'antwort', pfad: p, laeuft: null };
    log.push(eintrag);
    r.json().then((d) => { eintrag.laeuft = d.laeuft; }, () => {});
  });
  return log;
}

// Checks that each /messung request follows its own /status answer that said
// the relay runs, and that each such answer got one; gives the count.
function pruefeMessungen(log) {
  let offen = 0;
  let zahl = 0;
  for (const [i, e] of log.entries()) {
    if (e.art === 'antwort' && e.pfad === '/status' && e.laeuft === true) offen++;
    if (e.art === 'anfrage' && e.pfad === '/messung') {
      assert.ok(offen > 0, `/messung without a status answer of a running relay before it: ${JSON.stringify(log.slice(0, i + 1))}`);
      offen--;
      zahl++;
    }
  }
  assert.equal(offen, 0, `status answers of a running relay without /messung: ${JSON.stringify(log)}`);
  return zahl;
}

test('Messung: nur nach Statusabfragen eines laufenden Relais gefragt, nie nach Start, Ping, Stopp, nie bei "Aus"', T, async (t) => {
  const { seite } = await aufbau(t);
  const log = protokolliere(seite);
  for (let i = 0; i < 3; i++) await nachAbfrage(seite);
  const lokal = await starteZu(seite, await echoServer(t));
  const spieler = await verbinde(lokal);
  t.after(() => spieler.destroy());
  await warteAufText(seite, '#anzahl', '1');
  for (let i = 0; i < 2; i++) await nachAbfrage(seite);
  await klickeUndWarte(seite, '[data-ms="200"]', '/ping');
  await nachAbfrage(seite);
  await klickeUndWarte(seite, '#los', '/stopp');
  await warteAufText(seite, '#los', 'Starten');
  for (let i = 0; i < 3; i++) await nachAbfrage(seite);
  // The poll stops; what is under way has 1.5 s to finish.
  await seite.evaluate(() => clearInterval(abfrage));
  await pause(1500);

  assert.ok(log.some((e) => e.pfad === '/start' && e.art === 'antwort'));
  assert.ok(log.every((e) => e.art !== 'antwort' || e.laeuft !== null), 'every answer read');
  const zahl = pruefeMessungen(log);
  assert.ok(zahl >= 3, `${zahl} /messung requests while running`);
  // None before the start, none after the stop.
  const start = log.findIndex((e) => e.pfad === '/start');
  const stopp = log.findLastIndex((e) => e.pfad === '/stopp' && e.art === 'antwort');
  assert.ok(log.slice(0, start).every((e) => e.pfad !== '/messung'), 'none before the start');
  const nachStopp = log.slice(stopp + 1).filter((e) => e.pfad === '/messung');
  assert.deepEqual(nachStopp, [], 'none after the stop');
});

test('Messung: nach "Beendet" nicht mehr gefragt, auch wenn danach eine Statusantwort des laufenden Relais kommt', T, async (t) => {
  const { seite } = await aufbau(t);
  await starteZu(seite, await echoServer(t));
  await nachAbfrage(seite);
  // The next status request waits in the browser until after the click.
  let freigeben;
  const halten = new Promise((ja) => { freigeben = ja; });
  await seite.route('**/status', async (route) => { await halten; await route.continue(); });
  const gehalten = seite.waitForRequest((r) => pfadVon(r) === '/status', { timeout: 5000 });
  const antwort = seite.waitForResponse((r) => pfadVon(r) === '/status', { timeout: 10_000 });
  await gehalten;
  const log = protokolliere(seite);
  await seite.click('#beenden');
  await warteAufText(seite, 'h1', 'Beendet');
  freigeben();
  assert.equal((await (await antwort).json()).laeuft, true, 'a status answer of the running relay after "Beendet"');
  await pause(500);
  assert.deepEqual(log.filter((e) => e.pfad === '/messung'), []);
});

test('Messung mit Verkehr: echte Zahlen des Programms bei 50, dann 100 ms, Graph, axe in beiden Schemata, 320 px bis zum App-Fenster, Bildschirmfotos, nach dem Stoppen weg', T, async (t) => {
  const { seite } = await aufbau(t);
  const antworten = [];
  seite.on('response', (r) => {
    if (pfadVon(r) === '/messung') antworten.push(r.json().catch(() => null));
  });
  await klickeUndWarte(seite, '[data-ms="50"]', '/ping');
  const lokal = await starteZu(seite, await echoServer(t));
  const spiel = await verkehr(t, lokal);
  await warteAufText(seite, '#anzahl', '1');
  // A few seconds at 50 ms, then 100 ms: the graph shows the step.
  for (let i = 0; i < 5; i++) await nachAbfrage(seite);
  await klickeUndWarte(seite, '[data-ms="100"]', '/ping');
  for (let i = 0; i < 6; i++) await nachAbfrage(seite);
  // Both lines once the relay knows a round trip and has delayed chunks.
  await seite.waitForFunction(() => ['spielping', 'genauigkeit', 'verlauf']
    .every((id) => document.getElementById(id).getClientRects().length > 0), null, { timeout: 15_000 });
  const f = await figuren(seite);
  const ping = /^Ping im Spiel: etwa (\d+) ms \(Server (\d+) ms \+ Lagomat 100 ms\)$/.exec(f.spielping);
  assert.ok(ping, f.spielping);
  const [tMs, sMs] = [Number(ping[1]), Number(ping[2])];
  // Rounded apart, the sum may be off by one; on the loopback the rest is lateness.
  assert.ok(tMs >= sMs + 100 - 1 && tMs < sMs + 100 + 1000, f.spielping);
  assert.match(f.genauigkeit, /^Genauigkeit: 99 % der Daten höchstens \d+,\d ms zu spät$/);
  assert.equal(f.unten, '0 ms');
  assert.match(f.oben, /^\d+ ms$/);
  const letzterPunkt = strecken(f.pfad).at(-1).at(-1);
  assert.equal(letzterPunkt[0], 590, 'the current second at the right edge');

  // Axe with the figures shown: only contrast, which is reported.
  for (const schema of ['light', 'dark']) {
    await seite.emulateMedia({ colorScheme: schema });
    const andere = (await axeVerstoesse(seite)).filter((v) => v.id !== 'color-contrast')
      .map((v) => `${schema}: ${v.id} ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(andere, []);
  }

  // In the app window all of it without scrolling, as Windows and as Wayland
  // leave it room; from 320 px up nothing beside the window. Pictures in the
  // Windows window and at 320 px in both schemes.
  await mkdir(BILDER, { recursive: true });
  const abweichungen = [];
  const hoehen = new Map([[WAYLAND.width, WAYLAND.height], [FENSTER.width, FENSTER.height]]);
  for (const breite of [320, 360, 400, 444, WAYLAND.width, FENSTER.width]) {
    await seite.setViewportSize({ width: breite, height: hoehen.get(breite) ?? FENSTER.height });
    const mass = await seite.evaluate(() => ({
      breite: document.documentElement.scrollWidth,
      hoehe: document.documentElement.scrollHeight,
      inhalt: Math.ceil(document.body.getBoundingClientRect().bottom),
      ueber: [...document.body.querySelectorAll('*')]
        .filter((e) => e.getClientRects().length > 0)
        .filter((e) => { const r = e.getBoundingClientRect(); return r.right > innerWidth || r.left < 0; })
        .map((e) => e.id || e.dataset.ms || e.tagName),
    }));
    t.diagnostic(`${breite} × ${hoehen.get(breite) ?? FENSTER.height}: the page is ${mass.inhalt} px tall`);
    if (mass.breite > breite) abweichungen.push(`${breite}: content ${mass.breite} px wide`);
    if (mass.ueber.length) abweichungen.push(`${breite}: beside the window: ${mass.ueber.join(' ')}`);
    if (hoehen.has(breite) && mass.hoehe > hoehen.get(breite)) {
      abweichungen.push(`${breite}: ${mass.hoehe} px tall, the window leaves ${hoehen.get(breite)}`);
    }
    if (breite === 320 || breite === FENSTER.width) {
      for (const schema of ['light', 'dark']) {
        await seite.emulateMedia({ colorScheme: schema });
        const name = `seite-messung${breite === 320 ? '-320' : ''}-${schema === 'light' ? 'hell' : 'dunkel'}.png`;
        await seite.screenshot({ path: path.join(BILDER, name), fullPage: breite === 320 });
      }
    }
  }
  assert.deepEqual(abweichungen, []);

  // The line as the page computes it from the program's last answer: the
  // poll stops, and what is under way has 1.5 s to arrive.
  await seite.evaluate(() => clearInterval(abfrage));
  await pause(1500);
  const m = await antworten.at(-1);
  assert.equal(m.laeuft, true);
  assert.equal(m.verlauf.length, 60);
  assert.ok(Number.isInteger(m.server) && m.stuecke > 0, JSON.stringify(m));
  // The graph draws that answer's seconds: 50 ms and more at first, the
  // current second 100 ms and more.
  const sekunden = m.verlauf.filter((w) => w !== null);
  assert.ok(sekunden.every(Number.isInteger), JSON.stringify(m.verlauf));
  assert.ok(sekunden.some((w) => w >= 50_000 && w < 100_000), JSON.stringify(m.verlauf));
  assert.ok(m.verlauf.at(-1) >= 100_000, JSON.stringify(m.verlauf));
  assert.equal(strecken((await figuren(seite)).pfad).flat().length, sekunden.length);
  assert.equal((await figuren(seite)).spielping, `Ping im Spiel: etwa ${Math.round((m.server + 100_000 + 2 * m.verspaetung.p50) / 1000)} ms ` +
    `(Server ${Math.round(m.server / 1000)} ms + Lagomat 100 ms)`);
  assert.equal((await figuren(seite)).genauigkeit,
    `Genauigkeit: 99 % der Daten höchstens ${(Math.ceil(m.verspaetung.p99 / 100) / 10).toFixed(1).replace('.', ',')} ms zu spät`);
  await seite.evaluate(() => { abfrage = setInterval(frageStatus, 1000); });

  // Stopped: the figures are gone, and a new start begins without them.
  await klickeUndWarte(seite, '#los', '/stopp');
  await warteAufText(seite, '#los', 'Starten');
  assert.equal(await istSichtbar(seite, '#info'), false);
  const leer = await figuren(seite);
  assert.deepEqual([leer.spielping, leer.genauigkeit, leer.graph, leer.pfad], [null, null, false, '']);
  spiel.ende();
  await klickeUndWarte(seite, '#los', '/start');
  await warteAufText(seite, '#los', 'Stoppen');
  await nachAbfrage(seite);
  assert.deepEqual(await seite.evaluate(() => ['spielping', 'genauigkeit']
    .map((id) => document.getElementById(id).textContent)), ['', '']);
});

// ---------------------------------------------------------------------------
// The options beyond the delay: a target for the game's ping, a wandering
// round trip and freezes, in the closed disclosure "Erweitert".

const STANDARD = { ziel: false, schwankung: 0, aussetzerAlle: 0, aussetzerDauer: 1000 };

// Adds `einst` members to the status documents the program answers with, as
// a program that stores the options would send them.
async function ergaenzeStatus(seite, einst) {
  await seite.route('**/status', async (route) => {
    const antwort = await route.fetch();
    const d = await antwort.json();
    Object.assign(d.einst, einst);
    await route.fulfill({ response: antwort, body: JSON.stringify(d) + '\n' });
  });
}

// What the disclosure's controls show and hold.
const optionenSeite = (seite) => seite.evaluate(() => {
  const e = (id) => document.getElementById(id);
  return {
    offen: e('erweitert').open,
    ziel: e('ziel').checked,
    schwankung: e('schwankung').value,
    schwankungWert: e('schwankungWert').textContent,
    werttext: e('schwankung').getAttribute('aria-valuetext'),
    aussetzer: e('aussetzer').checked,
    aussetzerAlle: e('aussetzerAlle').value,
    alleGesperrt: e('aussetzerAlle').disabled,
    aussetzerDauer: e('aussetzerDauer').value,
    titel: e('pingtitel').textContent,
    wert: e('wert').textContent,
    reglerText: e('regler').getAttribute('aria-valuetext'),
  };
});

// The options sent in the page's requests to `pfad`, parsed.
const koerper = (liste) => liste.map((a) => JSON.parse(a.daten));

test('Erweitert: beim Laden zu, unter den Knoepfen, Aufbau und Namen, per Tastatur bedienbar; mit Standardwerten schickt Starten genau drei Glieder und nichts sonst', T, async (t) => {
  const { programm, seite } = await aufbau(t);
  const erweitert = sammle(seite, '/erweitert');
  const aussetzerAnfragen = sammle(seite, '/aussetzer');

  // Closed, after the presets and the start/stop row, before the line; the
  // controls inside in the order the player meets them.
  const aufbauSeite = await seite.evaluate(() => {
    const d = document.getElementById('erweitert');
    const folge = [...document.querySelectorAll('.knoepfe, .aktionen, details, hr')].map((e) => e.tagName + '.' + e.className);
    const steuer = [...d.querySelectorAll('input, button')].map((e) => [e.id, e.type,
      e.min || null, e.max || null, e.type === 'range' ? e.step : null]);
    return { offen: d.open, summary: d.querySelector('summary').textContent, folge, steuer,
      inhaltSichtbar: d.querySelector('.optionen').checkVisibility() };
  });
  assert.deepEqual(aufbauSeite, {
    offen: false, summary: 'Erweitert', inhaltSichtbar: false,
    folge: ['DIV.knoepfe', 'DIV.aktionen', 'DETAILS.erweitert', 'HR.'],
    steuer: [
      ['ziel', 'checkbox', null, null, null], ['schwankung', 'range', '0', '500', '10'],
      ['aussetzer', 'checkbox', null, null, null], ['aussetzerAlle', 'number', '5', '300', null],
      ['aussetzerDauer', 'number', '100', '5000', null], ['aussetzerJetzt', 'button', null, null, null],
    ],
  });
  assert.deepEqual(await optionenSeite(seite), {
    offen: false, ziel: false, schwankung: '0', schwankungWert: 'aus', werttext: 'aus', aussetzer: false,
    aussetzerAlle: '60', alleGesperrt: true, aussetzerDauer: '1000', titel: 'Zusätzlicher Ping', wert: '+100 ms',
    reglerText: '+100 ms',
  });

  // Opened from the keyboard; then every control has its name, in tab order.
  await seite.focus('summary');
  await seite.keyboard.press('Enter');
  assert.equal(await seite.evaluate(() => document.getElementById('erweitert').open), true);
  const rollen = ['checkbox', 'slider', 'spinbutton', 'button', 'DisclosureTriangle'];
  const namen = (await axBaum(seite)).filter((n) => rollen.includes(n.role?.value) && !n.ignored)
    .map((n) => [n.role.value, n.name?.value]);
  for (const erwartet of [
    ['DisclosureTriangle', 'Erweitert'], ['checkbox', 'Ziel-Ping: der Wert ist der Ping im Spiel'],
    ['slider', 'Schwankung'], ['checkbox', 'Aussetzer'], ['spinbutton', 'Aussetzer alle … Sekunden'],
    ['spinbutton', 'Aussetzer je … Millisekunden'], ['button', 'Aussetzer jetzt'],
  ]) {
    assert.ok(namen.some(([r, n]) => r === erwartet[0] && n === erwartet[1]), `${erwartet}: ${JSON.stringify(namen)}`);
  }
  // The interval is switched off, so Tab passes it by.
  const reihe = [];
  for (let i = 0; i < 5; i++) {
    await seite.keyboard.press('Tab');
    reihe.push(await seite.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(reihe, ['ziel', 'schwankung', 'aussetzer', 'aussetzerDauer', 'aussetzerJetzt']);
  // Closed again from the keyboard.
  await seite.focus('summary');
  await seite.keyboard.press(' ');
  assert.equal(await seite.evaluate(() => document.getElementById('erweitert').open), false);

  // A start with every option at its default: the three members of before,
  // byte for byte; no request about the options, at load or at the start.
  const lokal = await freierPort();
  await seite.fill('#server', '127.0.0.1:9');
  await seite.fill('#port', String(lokal));
  const start = await klickeUndWarte(seite, '#los', '/start');
  assert.equal(start.postData(), JSON.stringify({ server: '127.0.0.1:9', port: lokal, ping: 100 }));
  await warteAufText(seite, '#los', 'Stoppen');
  await nachAbfrage(seite);
  assert.deepEqual([erweitert, aussetzerAnfragen], [[], []]);
  assert.deepEqual(Object.keys((await api(programm, '/status')).json.einst), ['server', 'port', 'ping']);
});

test('Erweitert: jede Aenderung schickt nach 60 ms Ruhe alle vier Optionen, Aus heisst alle 0, Starten nimmt sie mit, "Aussetzer jetzt" kommt nach der wartenden Aenderung', T, async (t) => {
  const { seite } = await aufbau(t);
  const gesendet = sammle(seite, '/erweitert');
  await seite.click('summary');
  // Each step from the keyboard: [what it does, keys, options sent last].
  const schritte = [
    ['Ziel an', async () => { await seite.focus('#ziel'); await seite.keyboard.press(' '); }, { ...STANDARD, ziel: true }],
    ['Schwankung dreimal nach rechts', async () => {
      await seite.focus('#schwankung');
      for (let i = 0; i < 3; i++) await seite.keyboard.press('ArrowRight');
    }, { ...STANDARD, ziel: true, schwankung: 30 }],
    ['Aussetzer an: alle 60 s', async () => { await seite.focus('#aussetzer'); await seite.keyboard.press(' '); },
      { ziel: true, schwankung: 30, aussetzerAlle: 60, aussetzerDauer: 1000 }],
    ['alle 30 s getippt', async () => { await seite.fill('#aussetzerAlle', '30'); await seite.press('#aussetzerAlle', 'Enter'); },
      { ziel: true, schwankung: 30, aussetzerAlle: 30, aussetzerDauer: 1000 }],
    ['je 2500 ms getippt, Tab', async () => { await seite.fill('#aussetzerDauer', '2500'); await seite.press('#aussetzerDauer', 'Tab'); },
      { ziel: true, schwankung: 30, aussetzerAlle: 30, aussetzerDauer: 2500 }],
    ['Pfeil hoch im Feld', async () => { await seite.focus('#aussetzerDauer'); await seite.keyboard.press('ArrowUp'); },
      { ziel: true, schwankung: 30, aussetzerAlle: 30, aussetzerDauer: 2501 }],
    ['Aussetzer aus: alle 0', async () => { await seite.focus('#aussetzer'); await seite.keyboard.press(' '); },
      { ziel: true, schwankung: 30, aussetzerAlle: 0, aussetzerDauer: 2501 }],
    ['Aussetzer wieder an: das Feld hat seinen Wert behalten', async () => { await seite.click('#aussetzer'); },
      { ziel: true, schwankung: 30, aussetzerAlle: 30, aussetzerDauer: 2501 }],
  ];
  for (const [name, tun, erwartet] of schritte) {
    const vorher = gesendet.length;
    const zeit = await seite.evaluate(() => performance.now());
    await tun();
    const geaendert = await seite.evaluate(() => performance.now());
    await seite.waitForRequest((r) => pfadVon(r) === '/erweitert', { timeout: 5000 });
    await pause(300);
    const neu = koerper(gesendet.slice(vorher));
    assert.ok(neu.length >= 1, name);
    // Every send carries all four, in the table's order; the last one the state.
    for (const k of neu) assert.deepEqual(Object.keys(k), Object.keys(STANDARD), name);
    assert.deepEqual(neu.at(-1), erwartet, name);
    // Keys pressed close together cost one send, unless the machine stretched a gap.
    if (geaendert - zeit < 60) assert.equal(neu.length, 1, name);
    assert.ok(gesendet.slice(vorher).every((a) => a.methode === 'POST'), name);
  }
  // While the interval is on, the field takes part; typed limits stand on it.
  assert.equal(await seite.isDisabled('#aussetzerAlle'), false);

  // Sent only once the control has rested 60 ms: the timing as in the page.
  const ruhe = await seite.evaluate(async () => {
    performance.clearResourceTimings();
    const s = document.getElementById('schwankung');
    const zuege = [];
    for (const v of [100, 110, 120]) {
      s.value = String(v);
      s.dispatchEvent(new Event('input', { bubbles: true }));
      zuege.push(performance.now());
      await new Promise((r) => setTimeout(r, 10));
    }
    const bis = performance.now() + 3000;
    const sendungen = () => performance.getEntriesByType('resource')
      .filter((e) => new URL(e.name).pathname === '/erweitert').map((e) => e.startTime);
    while (sendungen().length === 0 && performance.now() < bis) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 300));
    return { letzterZug: zuege.at(-1), sendungen: sendungen() };
  });
  assert.ok(ruhe.sendungen.length >= 1);
  assert.ok(ruhe.sendungen.at(-1) - ruhe.letzterZug >= 59, `sent ${ruhe.sendungen.at(-1) - ruhe.letzterZug} ms after the last move`);
  assert.deepEqual(koerper(gesendet).at(-1), { ziel: true, schwankung: 120, aussetzerAlle: 30, aussetzerDauer: 2501 });

  // A start takes the options along, after the three members of before.
  const lokal = await freierPort();
  await seite.fill('#server', '127.0.0.1:9');
  await seite.fill('#port', String(lokal));
  const start = await klickeUndWarte(seite, '#los', '/start');
  assert.equal(start.postData(), JSON.stringify({ server: '127.0.0.1:9', port: lokal, ping: 100,
    ziel: true, schwankung: 120, aussetzerAlle: 30, aussetzerDauer: 2501 }));
  await warteAufText(seite, '#los', 'Stoppen');

  // "Aussetzer jetzt" from the keyboard: a POST with the empty object.
  const jetzt = sammle(seite, '/aussetzer');
  await seite.focus('#aussetzerJetzt');
  await seite.keyboard.press('Enter');
  await warteBis(() => jetzt.length === 1, 5000);
  assert.deepEqual(jetzt, [{ methode: 'POST', daten: '{}' }]);

  // A duration changed just before the button: its send goes out first and is
  // answered before the freeze is asked for, so the freeze has that duration.
  const folge = [];
  seite.on('request', (r) => { if (['/erweitert', '/aussetzer'].includes(pfadVon(r))) folge.push(`${pfadVon(r)} gesendet`); });
  seite.on('requestfinished', (r) => { if (pfadVon(r) === '/erweitert') folge.push('/erweitert beantwortet'); });
  await seite.fill('#aussetzerDauer', '400');
  await seite.click('#aussetzerJetzt');
  await warteBis(() => folge.includes('/aussetzer gesendet'), 5000);
  assert.deepEqual(folge.slice(0, 3), ['/erweitert gesendet', '/erweitert beantwortet', '/aussetzer gesendet']);
  assert.deepEqual(koerper(gesendet).at(-1), { ziel: true, schwankung: 120, aussetzerAlle: 30, aussetzerDauer: 400 });
  await pause(300);
  assert.equal(folge.filter((f) => f === '/erweitert gesendet').length, 1, 'the flushed send is not sent again');
});

test('Erweitert: einmal aus dem ersten Statusdokument gefuellt (fehlende Glieder: Standard), spaetere lassen es in Ruhe, Starten behaelt sie', T, async (t) => {
  // [einst members added, the controls afterwards, the /start body's options]
  const faelle = [
    [{}, { ziel: false, schwankung: '0', schwankungWert: 'aus', aussetzer: false, aussetzerAlle: '60', aussetzerDauer: '1000',
      titel: 'Zusätzlicher Ping', wert: '+100 ms' }, null],
    [{ ziel: true, schwankung: 120, aussetzerAlle: 30, aussetzerDauer: 2500 },
      { ziel: true, schwankung: '120', schwankungWert: 'bis +120 ms', aussetzer: true, aussetzerAlle: '30', aussetzerDauer: '2500',
        titel: 'Ping im Spiel (Ziel)', wert: '100 ms' },
      { ziel: true, schwankung: 120, aussetzerAlle: 30, aussetzerDauer: 2500 }],
    [{ aussetzerDauer: 300 },
      { ziel: false, schwankung: '0', schwankungWert: 'aus', aussetzer: false, aussetzerAlle: '60', aussetzerDauer: '300',
        titel: 'Zusätzlicher Ping', wert: '+100 ms' },
      { ...STANDARD, aussetzerDauer: 300 }],
    [{ schwankung: 500 },
      { ziel: false, schwankung: '500', schwankungWert: 'bis +500 ms', aussetzer: false, aussetzerAlle: '60', aussetzerDauer: '1000',
        titel: 'Zusätzlicher Ping', wert: '+100 ms' },
      { ...STANDARD, schwankung: 500 }],
  ];
  for (const [einst, erwartet, optionen] of faelle) {
    const fall = JSON.stringify(einst);
    const programm = await starteProgramm(t);
    const { seite } = await oeffneBrowser(t);
    await ergaenzeStatus(seite, einst);
    const gesendet = sammle(seite, '/erweitert');
    await seite.goto(programm.url);
    await warteAufFuellung(seite);
    const zeigt = async () => {
      const { offen, werttext, alleGesperrt, reglerText, ...rest } = await optionenSeite(seite);
      assert.equal(offen, false, fall);
      assert.equal(werttext, rest.schwankungWert, fall);
      assert.equal(alleGesperrt, !rest.aussetzer, fall);
      assert.equal(reglerText, rest.wert, fall);
      return rest;
    };
    assert.deepEqual(await zeigt(), erwartet, fall);
    // Later documents say otherwise: the controls stay as filled.
    await seite.unroute('**/status');
    await ergaenzeStatus(seite, { ziel: !erwartet.ziel, schwankung: 250, aussetzerAlle: 7, aussetzerDauer: 4000 });
    await nachAbfrage(seite);
    await nachAbfrage(seite);
    assert.deepEqual(await zeigt(), erwartet, `${fall}, later polls`);
    // Filling sends nothing; a start keeps what was filled.
    const start = await klickeUndWarte(seite, '#los', '/start');
    const { server, port, ping, ...rest } = JSON.parse(start.postData());
    assert.deepEqual([server, port, ping], [(await api(programm, '/status')).json.einst.server, 25565, 100], fall);
    assert.deepEqual(Object.keys(rest).length ? rest : null, optionen, fall);
    assert.deepEqual(gesendet, [], fall);
    await api(programm, '/stopp', {});
  }
});

test('Ziel-Modus: die Zeile des Reglers sagt "Ping im Spiel (Ziel)" und "N ms", der Regler heisst so; aus wieder genau wie vorher', T, async (t) => {
  const { seite } = await aufbau(t);
  const zeile = async () => {
    const knoten = (await axBaum(seite)).filter((n) => n.role?.value === 'slider' && n.name?.value !== 'Schwankung');
    return {
      name: knoten.map((n) => n.name?.value),
      titel: await text(seite, '#pingtitel'),
      wert: await text(seite, '#wert'),
      werttext: await seite.getAttribute('#regler', 'aria-valuetext'),
    };
  };
  const ohne = (ms) => ({ name: ['Zusätzlicher Ping'], titel: 'Zusätzlicher Ping', wert: `+${ms} ms`, werttext: `+${ms} ms` });
  const mit = (ms) => ({ name: ['Ping im Spiel (Ziel)'], titel: 'Ping im Spiel (Ziel)', wert: `${ms} ms`, werttext: `${ms} ms` });
  assert.deepEqual(await zeile(), ohne(100));
  await seite.click('summary');
  await seite.click('#ziel');
  assert.deepEqual(await zeile(), mit(100), 'at once on the switch');
  await seite.click('[data-ms="200"]');
  assert.deepEqual(await zeile(), mit(200), 'a preset');
  await seite.focus('#regler');
  await seite.keyboard.press('ArrowRight');
  assert.deepEqual(await zeile(), mit(210), 'a key on the slider');
  // Polls keep the mode's texts.
  await nachAbfrage(seite);
  await nachAbfrage(seite);
  assert.deepEqual(await zeile(), mit(210), 'after polls');
  await seite.focus('#ziel');
  await seite.keyboard.press(' ');
  assert.deepEqual(await zeile(), ohne(210), 'switched off');
  // The caption is still the row's plain text, the slider labelled by it.
  assert.equal(await seite.locator('.zeile').evaluate((z) => z.firstElementChild.id), 'pingtitel');
  assert.equal(await seite.getAttribute('#regler', 'aria-labelledby'), 'pingtitel');
});

test('Messung mit Optionen: Lagomat D aus der geltenden Zugabe, Ziel nicht erreichbar, die Spanne der letzten Minute bei Schwankung', T, async (t) => {
  const { seite } = await aufbau(t);
  const jetzt = await ersetzeMessung(seite);
  const spieler = await verbinde(await starteZu(seite, await echoServer(t)));
  t.after(() => spieler.destroy());
  await warteAufText(seite, '#anzahl', '1');

  // The last minute's seconds (µs), the newest last.
  const sek = (...us) => [...Array(60 - us.length).fill(null), ...us];
  const hinweis = (z, s) => `Ziel ${z} ms nicht erreichbar – der Server allein braucht ${s} ms`;
  // [/messung answer (µs), game's ping line, hint line]; the page's delay is 100 ms.
  const faelle = [
    // A target the server leaves room for: the relay adds 120.4 ms, not 100.
    [{ server: 29_600, ziel: 150_000, zusatz: 120_400, schwankung: 0, aussetzer: false },
      'Ping im Spiel: etwa 150 ms (Server 30 ms + Lagomat 120 ms)', null],
    [{ server: 30_000, stuecke: 5, verspaetung: { max: 900, p50: 700, p99: 900 }, ziel: 150_000, zusatz: 120_000,
      schwankung: 0, aussetzer: true },
    'Ping im Spiel: etwa 151 ms (Server 30 ms + Lagomat 120 ms)', null],
    // The server alone is slower than the target: nothing added, and said so.
    [{ server: 80_400, ziel: 50_000, zusatz: 0, schwankung: 0, aussetzer: false },
      'Ping im Spiel: etwa 80 ms (Server 80 ms + Lagomat 0 ms)', hinweis(50, 80)],
    // Exactly reached is reached.
    [{ server: 50_000, ziel: 50_000, zusatz: 0, schwankung: 0, aussetzer: false },
      'Ping im Spiel: etwa 50 ms (Server 50 ms + Lagomat 0 ms)', null],
    // No round trip known yet: neither line.
    [{ server: null, ziel: 50_000, zusatz: 50_000, schwankung: 0, aussetzer: false }, null, null],
    // Schwankung: median, lowest and highest second of the minute.
    [{ server: 20_000, zusatz: 100_000, schwankung: 50_000, aussetzer: false, verlauf: sek(130_000, null, 121_000, 170_000, 140_000) },
      'Ping im Spiel: meist etwa 135 ms, in der letzten Minute 121 bis 170 ms (Server 20 ms + Lagomat 100 bis 150 ms)', null],
    [{ server: 20_400, zusatz: 100_000, schwankung: 500_000, aussetzer: false, verlauf: sek(600_400, 120_600, 300_500) },
      'Ping im Spiel: meist etwa 301 ms, in der letzten Minute 121 bis 600 ms (Server 20 ms + Lagomat 100 bis 600 ms)', null],
    // No second with a figure yet: no line, though the round trip is known.
    [{ server: 20_000, zusatz: 100_000, schwankung: 50_000, aussetzer: false }, null, null],
    // Both: a target out of reach with a wandering round trip.
    [{ server: 90_000, ziel: 60_000, zusatz: 0, schwankung: 30_000, aussetzer: false, verlauf: sek(95_000, 110_000) },
      'Ping im Spiel: meist etwa 103 ms, in der letzten Minute 95 bis 110 ms (Server 90 ms + Lagomat 0 bis 30 ms)', hinweis(60, 90)],
    // The options off again: the line of before, from the page's delay.
    [{ server: 37_499 }, 'Ping im Spiel: etwa 137 ms (Server 37 ms + Lagomat 100 ms)', null],
  ];
  const zeilen = () => seite.evaluate(() => ['spielping', 'zielhinweis'].map((id) => {
    const el = document.getElementById(id);
    return el.getClientRects().length > 0 ? el.textContent : null;
  }));
  for (const [antwort, spielping, zielhinweis] of faelle) {
    jetzt.antwort = messung(antwort);
    await nachMessung(seite, jetzt);
    assert.deepEqual(await zeilen(), [spielping, zielhinweis], JSON.stringify(antwort));
  }
  // The graph draws the seconds as without options; the hint is no live region.
  jetzt.antwort = messung({ server: 20_000, zusatz: 100_000, schwankung: 50_000, aussetzer: false, verlauf: sek(130_000, 121_000, 170_000) });
  await nachMessung(seite, jetzt);
  const f = await figuren(seite);
  assert.equal(f.oben, '200 ms');
  assert.deepEqual(strecken(f.pfad), [[[570, 35], [580, 39.5], [590, 15]]]);
  assert.equal(await seite.getAttribute('#zielhinweis', 'role'), null);

  // A stop clears the hint with the other lines.
  jetzt.antwort = messung({ server: 80_000, ziel: 50_000, zusatz: 0, schwankung: 0, aussetzer: false });
  await nachMessung(seite, jetzt);
  await klickeUndWarte(seite, '#los', '/stopp');
  await warteAufText(seite, '#los', 'Starten');
  assert.deepEqual(await seite.evaluate(() => document.getElementById('zielhinweis').textContent), '');
});

test('Erweitert im Lauf: zu passt die Seite mit Zahlen, Spanne und Graph ins App-Fenster, offen darf sie rollen; von 320 px an nichts daneben; beide Farbschemata, axe, Bildschirmfotos', T, async (t) => {
  const { seite } = await aufbau(t);
  const jetzt = await ersetzeMessung(seite);
  const lokal = await starteZu(seite, await echoServer(t));
  const spiel = await verkehr(t, lokal);
  await warteAufText(seite, '#anzahl', '1');
  // Schwankung 50 ms on a path of 20 ms: a minute of seconds between the
  // delay and delay + 50, as the relay reports them.
  await seite.click('summary');
  await seite.locator('#schwankung').fill('50');
  await warteAufText(seite, '#schwankungWert', 'bis +50 ms');
  const verlaufUs = Array.from({ length: 60 }, (_, i) => 120_000 + Math.round(25_000 + 24_000 * Math.sin(i / 4)));
  jetzt.antwort = messung({ server: 20_000, stuecke: 600, verspaetung: { max: 900, p50: 150, p99: 400 },
    verlauf: verlaufUs, zusatz: 100_000, schwankung: 50_000, aussetzer: false });
  await nachMessung(seite, jetzt);
  await seite.waitForFunction(() => document.getElementById('spielping').textContent.startsWith('Ping im Spiel: meist etwa'));

  const mass = (breite) => seite.evaluate((b) => {
    const k = getComputedStyle(document.body);
    const links = parseFloat(k.paddingLeft);
    const rechts = b - parseFloat(k.paddingRight);
    return {
      breite: document.documentElement.scrollWidth,
      hoehe: document.documentElement.scrollHeight,
      inhalt: Math.ceil(document.body.getBoundingClientRect().bottom),
      daneben: [...document.body.querySelectorAll('*')]
        .filter((e) => e.getClientRects().length > 0)
        .filter((e) => { const r = e.getBoundingClientRect(); return r.left < links - 0.5 || r.right > rechts + 0.5; })
        .map((e) => e.id || e.dataset.ms || e.className || e.tagName),
    };
  }, breite);
  const offen = (ja) => seite.evaluate((j) => { document.getElementById('erweitert').open = j; }, ja);
  const abweichungen = [];

  // Closed: all of it in the app window as Windows leaves it room.
  await offen(false);
  await seite.setViewportSize({ ...FENSTER });
  const zu = await mass(FENSTER.width);
  t.diagnostic(`closed, ${FENSTER.width} × ${FENSTER.height}: the page is ${zu.inhalt} px tall`);
  if (zu.hoehe > FENSTER.height) abweichungen.push(`closed: ${zu.hoehe} px tall, the window leaves ${FENSTER.height}`);
  for (const id of ['spielping', 'genauigkeit', 'verlauf']) {
    const unten = await seite.locator(`#${id}`).evaluate((e) => e.getBoundingClientRect().bottom);
    if (unten > FENSTER.height) abweichungen.push(`closed: ${id} below the window`);
  }

  // Open, at every width from 320 px: nothing beside the page; it may scroll.
  await offen(true);
  for (const breite of [320, 360, 400, 444, WAYLAND.width, FENSTER.width]) {
    await seite.setViewportSize({ width: breite, height: FENSTER.height });
    const m = await mass(breite);
    if (m.breite > breite) abweichungen.push(`open, ${breite}: content ${m.breite} px wide`);
    if (m.daneben.length) abweichungen.push(`open, ${breite}: beside the page: ${m.daneben.join(' ')}`);
  }
  assert.deepEqual(abweichungen, []);

  // Both colour schemes: the options' fields and button take the system's
  // colours, and axe finds nothing but contrast, which is reported.
  await seite.setViewportSize({ ...FENSTER });
  await seite.locator('#aussetzer').check();
  await mkdir(BILDER, { recursive: true });
  const gesehen = new Set();
  for (const schema of ['light', 'dark']) {
    await seite.emulateMedia({ colorScheme: schema });
    const farben = await seite.evaluate(() => Object.fromEntries(
      ['aussetzerDauer', 'server', 'aussetzerJetzt', 'beenden', 'erweitert', 'haupt', 'ziel', 'schwankung'].map((id) => {
        const k = getComputedStyle(document.getElementById(id));
        return [id, { grund: k.backgroundColor, text: k.color, schema: k.colorScheme }];
      })));
    const dunkel = schema === 'dark';
    // Field as field, button as button, the summary in the page's text colour.
    assert.deepEqual(farben.aussetzerDauer, farben.server, `${schema}: the duration field`);
    assert.deepEqual(farben.aussetzerJetzt, farben.beenden, `${schema}: "Aussetzer jetzt"`);
    assert.equal(farben.erweitert.text, farben.haupt.text, `${schema}: the summary`);
    for (const id of ['ziel', 'schwankung']) assert.equal(farben[id].schema, 'light dark', `${schema}: ${id} follows the scheme`);
    gesehen.add(JSON.stringify([farben.server, farben.beenden, farben.haupt.text]));
    const andere = [];
    for (const v of await axeVerstoesse(seite)) {
      if (v.id !== 'color-contrast') {
        andere.push(`${schema}: ${v.id} ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        continue;
      }
      for (const n of v.nodes) {
        const d = n.any.find((c) => c.id === 'color-contrast')?.data ?? {};
        t.diagnostic(`Kontrast ${schema} ${n.target.join(' ')}: ${d.contrastRatio}:1 (verlangt ${d.expectedContrastRatio})`);
      }
    }
    assert.deepEqual(andere, []);
    await seite.screenshot({ path: path.join(BILDER, `seite-erweitert-${dunkel ? 'dunkel' : 'hell'}.png`), fullPage: true });
  }
  assert.equal(gesehen.size, 2, 'the schemes differ');
  // Closed, axe again: the hidden controls count for nothing.
  await offen(false);
  assert.deepEqual((await axeVerstoesse(seite)).map((v) => v.id).filter((id) => id !== 'color-contrast'), []);
  spiel.ende();
});

// ---------------------------------------------------------------------------
// The servers the player saved in Minecraft, offered in the server field.

// Saved in this order in the official launcher's folder: [name, address];
// the names with formatting codes and with markup.
const GESPEICHERT = [
  ['Mein Server', 'mc.example.org:25566'],
  ['<b>x</b>', 'play.example.net'],
  ['§aGrüne §lWiese', '127.0.0.1:25570'],
];
// The names as the page shows them: formatting codes gone, markup as text.
const NAMEN = ['Mein Server', '<b>x</b>', 'Grüne Wiese'];

// The official launcher's game folder, and a Prism Launcher instance, in a
// home folder (the program takes XDG_DATA_HOME as .local/share there).
const OFFIZIELL = '.minecraft';
const PRISM = '.local/share/PrismLauncher/instances/Fabric 1.21/.minecraft';

// A home folder with a servers.dat in each game folder of `orte` (its path
// in the home folder: [name, address] pairs), as Minecraft writes it:
// uncompressed NBT, each entry with a flag beside name and address as in the
// game's own files. Removed after the test.
async function heimMitServern(t, orte) {
  const heim = await mkdtemp(path.join(os.tmpdir(), 'lagomat-heim-'));
  t.after(() => rm(heim, { recursive: true, force: true }));
  for (const [ort, server] of Object.entries(orte)) {
    await mkdir(path.join(heim, ort), { recursive: true });
    const eintraege = server.map(([name, ip]) => ({
      acceptTextures: { type: 'byte', value: 1 },
      name: { type: 'string', value: name },
      ip: { type: 'string', value: ip },
    }));
    const wurzel = { type: 'compound', name: '', value: { servers: { type: 'list', value: { type: 'compound', value: eintraege } } } };
    await writeFile(path.join(heim, ort, 'servers.dat'), nbt.writeUncompressed(wurzel));
  }
  return heim;
}

// What the server field offers: the list it names, with each option's value
// and label, and the field's role and popup as a screen reader learns them.
async function vorschlaege(seite) {
  const dom = await seite.evaluate(() => {
    const feld = document.getElementById('server');
    return {
      typ: feld.type,
      list: feld.getAttribute('list'),
      optionen: feld.list ? [...feld.list.options].map((o) => [o.value, o.label]) : null,
      listen: document.querySelectorAll('datalist').length,
    };
  });
  const knoten = (await axBaum(seite)).filter((n) => n.name?.value === 'Server' && !n.ignored);
  const feld = knoten.find((n) => ['combobox', 'textbox'].includes(n.role?.value));
  const popup = feld?.properties?.find((p) => p.name === 'hasPopup')?.value.value ?? null;
  return { ...dom, rolle: feld?.role.value, popup };
}

// Waits until the server field offers suggestions.
const warteAufVorschlaege = (seite) =>
  seite.waitForFunction(() => document.getElementById('server').hasAttribute('list'));

// Records in order the page's loads (its document requested), its /status
// answers and its /serverliste requests.
function listenFolge(seite) {
  const folge = [];
  seite.on('response', (r) => { if (pfadVon(r) === '/status') folge.push('status'); });
  seite.on('request', (r) => {
    if (r.isNavigationRequest()) folge.push('laden');
    if (pfadVon(r) === '/serverliste') folge.push('serverliste');
  });
  return folge;
}

// Elements beside the page's column at the viewport's width (the body's inner
// spacing is the column's edge), and the content's width.
const daneben = (seite) => seite.evaluate(() => {
  const k = getComputedStyle(document.body);
  const links = parseFloat(k.paddingLeft);
  const rechts = innerWidth - parseFloat(k.paddingRight);
  return {
    breite: document.documentElement.scrollWidth,
    daneben: [...document.body.querySelectorAll('*')]
      .filter((e) => e.getClientRects().length > 0)
      .filter((e) => { const r = e.getBoundingClientRect(); return r.left < links - 0.5 || r.right > rechts + 0.5; })
      .map((e) => e.id || e.dataset.ms || e.className || e.tagName),
  };
});

test('Gespeicherte Server: Vorschlaege mit Name und Adresse, Namen als Text, Feld bleibt frei, einmal je Laden nach dem ersten Status, axe, 320 px', T, async (t) => {
  const heim = await heimMitServern(t, { [OFFIZIELL]: GESPEICHERT, [PRISM]: [['Prism-Welt', 'prism.example.org']] });
  let folge;
  const { programm, seite } = await aufbau(t, { heim, vorher: (p, s) => { folge = listenFolge(s); } });
  await warteAufVorschlaege(seite);

  // Where each one is saved, as the program names it: the official launcher
  // without an instance first, then the instance.
  const liste = (await api(programm, '/serverliste')).json;
  assert.deepEqual(liste.map((e) => [e.adresse, e.name, e.instanz]),
    [...GESPEICHERT.map(([, ip], i) => [ip, NAMEN[i], '']), ['prism.example.org', 'Prism-Welt', 'Fabric 1.21']]);
  const [offiziell, prism] = [liste[0].quelle, liste.at(-1).quelle];
  assert.ok(offiziell && prism && offiziell !== prism, `sources: ${JSON.stringify(liste)}`);

  assert.deepEqual(await vorschlaege(seite), {
    typ: 'text', list: 'gespeichert', listen: 1,
    optionen: [...GESPEICHERT.map(([, ip], i) => [ip, `${NAMEN[i]} (${offiziell})`]),
      ['prism.example.org', `Prism-Welt (${prism}: Fabric 1.21)`]],
    rolle: 'combobox', popup: 'listbox',
  });
  // The name's markup is text: no element came of it.
  assert.equal(await seite.locator('b').count(), 0);

  // Still free text: anything typed stands, the suggestions stay.
  await seite.fill('#server', '');
  await seite.focus('#server');
  await seite.keyboard.type('127.0.0.1:7');
  assert.equal(await seite.inputValue('#server'), '127.0.0.1:7');
  assert.equal(await seite.getAttribute('#server', 'list'), 'gespeichert');

  // Asked once, after the first status answer; later polls do not ask again.
  await nachAbfrage(seite);
  await nachAbfrage(seite);
  assert.ok(folge.indexOf('status') < folge.indexOf('serverliste'), folge.join(' '));
  assert.equal(folge.filter((f) => f === 'serverliste').length, 1, folge.join(' '));

  // With the suggestions, both colour schemes: axe finds nothing at all.
  for (const schema of ['light', 'dark']) {
    await seite.emulateMedia({ colorScheme: schema });
    const verstoesse = (await axeVerstoesse(seite)).map((v) => `${v.id} ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(verstoesse, [], schema);
  }
  // From 320 px to the app window nothing lies beside the column.
  for (const breite of [320, FENSTER.width]) {
    await seite.setViewportSize({ width: breite, height: FENSTER.height });
    const m = await daneben(seite);
    assert.ok(m.breite <= breite, `${breite}: content ${m.breite} px wide`);
    assert.deepEqual(m.daneben, [], `${breite}: beside the page`);
  }

  // A reload asks once more, after its own first status answer.
  const bisher = folge.lastIndexOf('laden');
  await seite.reload();
  await warteAufVorschlaege(seite);
  await nachAbfrage(seite);
  const neu = folge.slice(folge.lastIndexOf('laden'));
  assert.ok(folge.lastIndexOf('laden') > bisher, folge.join(' '));
  assert.equal(neu.filter((f) => f === 'serverliste').length, 1, neu.join(' '));
  assert.ok(neu.indexOf('status') < neu.indexOf('serverliste'), neu.join(' '));
  assert.equal((await vorschlaege(seite)).optionen.length, GESPEICHERT.length + 1);
});

// Answers the page's /serverliste request with `antwort` instead of the program.
const ersetzeServerliste = (seite, antwort) => seite.route('**/serverliste', (route) =>
  route.fulfill({ contentType: 'application/json', body: JSON.stringify(antwort) + '\n' }));

test('Gespeicherte Server: die Beschriftung nennt Name, Launcher und Instanz, soweit bekannt; Eintraege ohne Adresse fehlen', T, async (t) => {
  const programm = await starteProgramm(t);
  const { seite } = await oeffneBrowser(t);
  const e = (adresse, name, quelle, instanz) => ({ adresse, instanz, name, quelle });
  // [entry, the option's value and label]; null: not offered.
  const faelle = [
    [e('mc.example.org:25566', 'Mein Server', 'Prism Launcher', 'Fabric 1.21'), ['mc.example.org:25566', 'Mein Server (Prism Launcher: Fabric 1.21)']],
    [e('play.example.net', 'Welt', 'Minecraft Launcher', ''), ['play.example.net', 'Welt (Minecraft Launcher)']],
    [e('127.0.0.1:25570', '', 'Modrinth App', 'Survival'), ['127.0.0.1:25570', 'Modrinth App: Survival']],
    [e('[::1]:25571', '', 'CurseForge', ''), ['[::1]:25571', 'CurseForge']],
    [e('a.example', '<img src=x onerror="document.title=1">', 'CurseForge', 'Pack <i>1</i>'),
      ['a.example', '<img src=x onerror="document.title=1"> (CurseForge: Pack <i>1</i>)']],
    [e('b.example', '', '', ''), ['b.example', '']],
    [e('', 'Ohne Adresse', 'Prism Launcher', 'X'), null],
    [{ name: 'Gar keine', quelle: 'Prism Launcher' }, null],
    [{ adresse: 25565, name: 'Zahl' }, null],
  ];
  await ersetzeServerliste(seite, faelle.map(([eintrag]) => eintrag));
  await seite.goto(programm.url);
  await warteAufVorschlaege(seite);
  const { optionen } = await vorschlaege(seite);
  assert.deepEqual(optionen, faelle.map(([, option]) => option).filter((o) => o !== null));
  // Markup in names stays text.
  assert.deepEqual(await seite.evaluate(() => [document.images.length, document.querySelectorAll('i').length, document.title]),
    [0, 0, 'Lagomat']);
});

test('Gespeicherte Server: ohne Eintrag oder bei einem Fehler bleibt die Seite genau, wie sie war', T, async (t) => {
  const heimLeer = await heimMitServern(t, { [OFFIZIELL]: [] });
  // [case, home folder, what answers /serverliste: the program, or the page's stand-in]
  const faelle = [
    ['keine servers.dat', undefined, (route) => route.continue()],
    ['servers.dat ohne Server', heimLeer, (route) => route.continue()],
    ['keine Verbindung', undefined, (route) => route.abort()],
    ['403 "verboten"', undefined, (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'verboten' })],
    ['kein JSON', undefined, (route) => route.fulfill({ contentType: 'application/json', body: '[{"adresse":' })],
    ['ein Objekt', undefined, (route) => route.fulfill({ contentType: 'application/json', body: '{"adresse":"a.example"}\n' })],
    ['nur Eintraege ohne Adresse', undefined,
      (route) => route.fulfill({ contentType: 'application/json', body: '[{"adresse":"","name":"x"},{"name":"y"},null]\n' })],
  ];
  for (const [fall, heim, antworte] of faelle) {
    const programm = await starteProgramm(t, { heim });
    const { seite } = await oeffneBrowser(t);
    const folge = listenFolge(seite);
    // The answer waits until the page has been looked at.
    let freigeben;
    const freigabe = new Promise((ja) => { freigeben = ja; });
    await seite.route('**/serverliste', async (route) => { await freigabe; await antworte(route); });
    const gefragt = seite.waitForRequest((r) => pfadVon(r) === '/serverliste', { timeout: 5000 });
    await seite.goto(programm.url);
    await warteAufFuellung(seite);
    const anfrage = await gefragt;
    const zustand = () => seite.evaluate(() => document.documentElement.outerHTML);
    const vorher = await zustand();
    const erledigt = new Promise((ja) => {
      const fertig = (r) => { if (r === anfrage) ja(); };
      seite.on('requestfinished', fertig);
      seite.on('requestfailed', fertig);
    });
    freigeben();
    // Once the answer is in (or has failed), two polls later the page has dealt with it.
    await frist(erledigt, 5000, `${fall}: /serverliste`);
    await nachAbfrage(seite);
    await nachAbfrage(seite);
    assert.equal(await zustand(), vorher, fall);
    const v = await vorschlaege(seite);
    assert.deepEqual([v.list, v.listen, v.rolle, v.popup], [null, 0, 'textbox', null], fall);
    assert.equal(folge.filter((f) => f === 'serverliste').length, 1, `${fall}: ${folge.join(' ')}`);
    assert.ok(folge.indexOf('status') < folge.indexOf('serverliste'), `${fall}: ${folge.join(' ')}`);
  }
});

// The suggestions open, as the player sees them. Chromium draws them in a
// window of its own beside the page, which neither a headless browser nor a
// page screenshot shows, and only the keyboard of a real display drives it
// (key events sent through the browser's debugging interface reach the page
// alone). So here: a browser with a window on a virtual X display, with a
// compositing manager as a desktop has one (without, the popup's rounded
// corners and shadow come out black), keys from the X server's test input,
// and pictures of the display.

const fuehreAus = promisify(execFile);
const x = async (befehl, argumente, env) =>
  (await fuehreAus(befehl, argumente, { env, timeout: 10_000 })).stdout;

// Display programs still running when the test process ends are killed too.
const anzeigeProgramme = new Set();
process.on('exit', () => {
  for (const k of anzeigeProgramme) {
    try { k.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

// A virtual X display of `width` × `height` with a compositing manager; gives
// the environment for programs on it and `ende`, which ends both.
async function xAnzeige({ width, height }) {
  const starte = (befehl, argumente, optionen) => {
    const k = spawn(befehl, argumente, optionen);
    anzeigeProgramme.add(k);
    k.once('exit', () => anzeigeProgramme.delete(k));
    return k;
  };
  const xvfb = starte('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const kinder = [xvfb];
  const ende = async () => {
    for (const k of kinder.reverse()) {
      if (k.exitCode === null && k.signalCode === null) {
        const weg = new Promise((ja) => k.once('exit', ja));
        k.kill();
        await frist(weg, 5000, `${k.spawnfile} beenden`).catch(() => k.kill('SIGKILL'));
      }
    }
  };
  try {
    const nummer = await frist(new Promise((ja, nein) => {
      let zeile = '';
      xvfb.stdio[3].on('data', (d) => { zeile += d; if (zeile.includes('\n')) ja(zeile.trim()); });
      xvfb.once('error', nein);
      xvfb.once('exit', (code) => nein(new Error(`Xvfb endete (${code})`)));
    }), 10_000, 'Xvfb');
    const env = { ...process.env, DISPLAY: `:${nummer}` };
    delete env.WAYLAND_DISPLAY;
    const verwalter = starte('xcompmgr', ['-n'], { env, stdio: 'ignore' });
    kinder.push(verwalter);
    // It is there once it shows its overlay, the display's one visible window.
    const da = await warteBis(async () => (await sichtbareFenster(env)).length > 0, 10_000);
    assert.ok(da, 'xcompmgr did not start');
    return { env, ende };
  } catch (e) {
    await ende();
    throw e;
  }
}

// The visible windows on the display: id, position, size and whether it is
// a popup (override-redirect, placed by the program itself).
async function sichtbareFenster(env) {
  const ids = (await x('xdotool', ['search', '--onlyvisible', '--name', ''], env).catch(() => '')).split('\n').filter(Boolean);
  const fenster = [];
  for (const id of ids) {
    const info = await x('xwininfo', ['-id', id], env).catch(() => '');
    const feld = (name) => new RegExp(`${name}:\\s+(\\S+)`).exec(info)?.[1];
    if (!info) continue;
    fenster.push({
      id, links: Number(feld('Absolute upper-left X')), oben: Number(feld('Absolute upper-left Y')),
      breite: Number(feld('Width')), hoehe: Number(feld('Height')), popup: feld('Override Redirect State') === 'yes',
    });
  }
  return fenster;
}

const popups = async (env) => (await sichtbareFenster(env)).filter((f) => f.popup);

// The number of colours in a part of the display: a drawn popup has many.
const farben = async (env, { links, oben, breite, hoehe }) => Number(
  await x('import', ['-window', 'root', '-crop', `${breite}x${hoehe}+${links}+${oben}`, '-format', '%k', 'info:'], env));

test('Gespeicherte Server im App-Fenster: die Vorschlaege offen in beiden Farbschemata (Bildschirmfotos), per Tastatur gewaehlt', T, async (t) => {
  const heim = await heimMitServern(t, { [OFFIZIELL]: GESPEICHERT, [PRISM]: [['Prism-Welt', 'prism.example.org']] });
  // Browsers before the display.
  const aufraeumen = [];
  t.after(async () => { for (const f of aufraeumen.reverse()) await f(); });
  const { env, ende } = await xAnzeige(AUSSEN);
  aufraeumen.push(ende);
  await mkdir(BILDER, { recursive: true });

  // [scheme, keys after the Down that opens the list (its first entry then
  // marked), the entry chosen]
  const faelle = [['light', ['Return'], 0], ['dark', ['Down', 'Return'], 1]];
  for (const [schema, tasten, gewaehlt] of faelle) {
    const programm = await starteProgramm(t, { heim });
    const fenster = await oeffneAppFenster(programm.url, { env, dunkel: schema === 'dark' });
    aufraeumen.push(fenster.schliesse);
    const { seite } = fenster;
    if (seite.url() !== programm.url) await seite.waitForURL(programm.url);
    await warteAufVorschlaege(seite);
    assert.equal(await seite.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), schema === 'dark',
      `${schema}: the system's scheme`);
    assert.deepEqual(await popups(env), [], `${schema}: no popup before the key`);

    // The field emptied, so all of them are offered; the pointer in the
    // window's corner, away from the list. Keys go to the window under it.
    await seite.fill('#server', '');
    await seite.focus('#server');
    await x('xdotool', ['mousemove', '0', String(AUSSEN.height - 1)], env);
    await x('xdotool', ['key', 'Down'], env);
    let popup = null;
    await warteBis(async () => { [popup] = await popups(env); return popup !== undefined; }, 10_000);
    assert.ok(popup, `${schema}: the suggestions did not open`);
    // Below the field, inside the window.
    const feld = await seite.locator('#server').boundingBox();
    assert.ok(popup.oben >= feld.y + feld.height - 2 && popup.links >= 0 && popup.links + popup.breite <= AUSSEN.width
      && popup.oben + popup.hoehe <= AUSSEN.height, `${schema}: popup at ${JSON.stringify(popup)}, field ${JSON.stringify(feld)}`);
    assert.ok(await warteBis(async () => (await farben(env, popup)) > 16, 10_000), `${schema}: the popup is not drawn`);
    const datei = path.join(BILDER, `seite-server-vorschlaege-${schema === 'light' ? 'hell' : 'dunkel'}.png`);
    await x('import', ['-window', 'root', '-crop', `${AUSSEN.width}x${AUSSEN.height}+0+0`, '+repage', datei], env);
    t.diagnostic(`Bild: ${datei}`);

    // Chromium takes no choice from a list shown for less than half a second
    // (a guard against clicks meant for what was there before).
    await pause(1000);
    await x('xdotool', ['key', ...tasten], env);
    const adresse = GESPEICHERT[gewaehlt][1];
    await seite.waitForFunction((a) => document.getElementById('server').value === a, adresse)
      .catch(async () => assert.fail(`${schema}: field "${await seite.inputValue('#server')}", expected "${adresse}"`));
    assert.ok(await warteBis(async () => (await popups(env)).length === 0, 10_000), `${schema}: the list stays open`);
    await fenster.schliesse();
  }
});
