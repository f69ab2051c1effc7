// The player's saved servers through the real program: servers.dat files as
// Minecraft keeps them, written by an NBT implementation of its own
// (prismarine-nbt), in a home folder made for the test, read back through
// GET /serverliste.
//
//   node --test tests/e2e/serverliste.test.mjs
//
// Environment: LAGOMAT_PROGRAMM (the program; default build/programm/lagomat).

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { api, frist, starteProgramm } from '../gemeinsam/programm.mjs';

const require = createRequire(import.meta.url);
const nbt = require('prismarine-nbt');

const T = { timeout: 30_000 };

// A 64 by 64 icon's worth of base64, as the game stores a server's icon.
const ICON = Buffer.alloc(4000, 7).toString('base64');

// One server as the game writes it: the two strings, its icon and the answer
// to the resource-pack question; `mehr` adds tags of other kinds.
function server(name, ip, mehr = {}) {
  return {
    icon: nbt.string(ICON),
    name: nbt.string(name),
    ip: nbt.string(ip),
    acceptTextures: nbt.byte(1),
    ...mehr,
  };
}

function serverDat(server) {
  return nbt.writeUncompressed(nbt.comp({ servers: nbt.list(nbt.comp(server)) }, ''));
}

async function legeAb(heim, teile, server) {
  const ordner = path.join(heim, ...teile);
  await mkdir(ordner, { recursive: true });
  await writeFile(path.join(ordner, 'servers.dat'), serverDat(server));
}

async function frischesHeim(t) {
  const heim = await mkdtemp(path.join(os.tmpdir(), 'lagomat-heim-'));
  t.after(() => rm(heim, { recursive: true, force: true }));
  return heim;
}

test('Die gespeicherten Server des Spielers, der offizielle Launcher zuerst, jede Adresse einmal', T, async (t) => {
  const heim = await frischesHeim(t);
  await legeAb(heim, ['.minecraft'], [
    server('§6§lMein §rServer', 'mc.example.org:25566'),
    server('Grüße – Welt\u0000!', 'spiel.example'),
    // Written in standard UTF-8, which the game's own reader refuses: only
    // this entry is left out.
    server('Smiley 😀', 'smiley.example'),
    server('Ohne Bild', '[::1]:25570', { hidden: nbt.byte(0), liste: nbt.list(nbt.int([1, 2, 3])) }),
  ]);
  await legeAb(heim, ['.local', 'share', 'PrismLauncher', 'instances', 'Fabric 1.21', '.minecraft'], [
    server('Noch einmal', 'mc.example.org:25566'),
    server('Nur hier', 'fabric.example'),
  ]);
  const programm = await starteProgramm(t, { heim });
  const a = await api(programm, '/serverliste');
  assert.equal(a.status, 200);
  assert.ok(a.text.endsWith(']\n'), a.text);
  const mc = { instanz: '', quelle: 'Minecraft Launcher' };
  assert.deepEqual(a.json, [
    { adresse: 'mc.example.org:25566', name: 'Mein Server', ...mc },
    { adresse: 'spiel.example', name: 'Grüße – Welt\u0000!', ...mc },
    { adresse: '[::1]:25570', name: 'Ohne Bild', ...mc },
    { adresse: 'fabric.example', instanz: 'Fabric 1.21', name: 'Nur hier', quelle: 'Prism Launcher' },
  ]);
  // Members in ascending order of their keys.
  assert.deepEqual(Object.keys(a.json[0]), ['adresse', 'instanz', 'name', 'quelle']);
});

test('Ohne gespeicherte Server eine leere Liste', T, async (t) => {
  const programm = await starteProgramm(t, { heim: await frischesHeim(t) });
  const a = await api(programm, '/serverliste');
  assert.equal(a.status, 200);
  assert.equal(a.text, '[]\n');
});

// A request from another page (or for another host) gets the refusal, and
// none of the player's servers.
function fremdeAnfrage(programm, kopf) {
  return frist(new Promise((ja, nein) => {
    const anfrage = http.request(new URL('/serverliste', programm.url), { headers: kopf }, (antwort) => {
      let text = '';
      antwort.setEncoding('utf8');
      antwort.on('data', (s) => { text += s; });
      antwort.on('end', () => ja({ status: antwort.statusCode, text }));
    });
    anfrage.on('error', nein);
    anfrage.end();
  }), 10_000, 'fremde Anfrage');
}

test('Eine fremde Seite bekommt 403 und keine Liste', T, async (t) => {
  const heim = await frischesHeim(t);
  await legeAb(heim, ['.minecraft'], [server('Geheim', 'geheim.example')]);
  const programm = await starteProgramm(t, { heim });
  for (const kopf of [{ Origin: 'http://evil.example' }, { Origin: 'null' }, { Host: `localhost:${new URL(programm.url).port}` }]) {
    const a = await fremdeAnfrage(programm, kopf);
    assert.equal(a.status, 403, JSON.stringify(kopf));
    assert.equal(a.text, 'verboten\n');
  }
  assert.equal((await fremdeAnfrage(programm, { Origin: programm.url.replace(/\/$/, '') })).status, 200);
});
