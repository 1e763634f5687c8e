// Reminders, the Today widget, the badge, the daily due summary and the
// wake time, as each reply hands them to the host: planned, changed and
// cancelled as tasks change, and over simulated days across the changes of
// summer time, with a host that moves the clock before every wake.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadEngine } from './module.mjs';
import { startTestServer } from './server/server.mjs';
import { startHost, until } from './server/host.mjs';

const m = loadEngine();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-wakes-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const hour = 3600000;
const quick = { settings: { recognize_dates: true, strip_dates: true } };
let requests = 0;
const rid = () => `w-${(requests += 1)}`;

async function open(name, now, tz, offset) {
  await m.close();
  const config = { path: path.join(dir, `${name}.sqlite`), now, tz, utc_offset_min: offset };
  return JSON.parse(await m.open(JSON.stringify(config))).outcome;
}
async function dispatch(command, now) {
  const r = JSON.parse(await m.call(JSON.stringify({ op: 'dispatch', command, ...(now === undefined ? {} : { now }) })));
  assert.equal(r.status, 'ok', JSON.stringify(r));
  return r.reply.outcome;
}
const add = async (title, extra = {}) => (await dispatch({ type: 'add_task', request_id: rid(), title, quick, ...extra })).created;
const edit = (task_id, patch) => dispatch({ type: 'edit_task', request_id: rid(), task_id, patch });
const complete = (task_id, done = true) => dispatch({ type: 'complete_task', request_id: rid(), task_id, done });
const setDevice = (key, value) => dispatch({ type: 'set_device_setting', request_id: rid(), key, value });

// The one effect of the type in a reply, or undefined.
function effect(outcome, type) {
  const found = outcome.effects.filter((e) => e.type === type);
  assert.ok(found.length <= 1, `one ${type} at most: ${JSON.stringify(outcome.effects)}`);
  return found[0];
}
const reminders = (outcome) => effect(outcome, 'reconcile_reminders')?.reminders.map((r) => `${r.title} ${r.at}`);
const wakeAt = (outcome) => effect(outcome, 'wake_at')?.at;
const badge = (outcome) => effect(outcome, 'update_badge')?.count;

test('reminders are planned, changed and cancelled as tasks change', async () => {
  const now = Date.UTC(2026, 5, 10, 9); // Wednesday, 10:00 in London
  const midnight = Date.UTC(2026, 5, 10, 23);
  const opened = await open('reminders', now, 'Europe/London', 60);
  assert.deepEqual(opened.effects.map((e) => e.type), ['reconcile_reminders', 'write_widget_snapshot', 'update_badge', 'wake_at']);
  assert.deepEqual(reminders(opened), []);
  assert.deepEqual(effect(opened, 'write_widget_snapshot').today, { day: '2026-06-10', open: [], completed: [] });
  assert.equal(badge(opened), 0);
  assert.equal(wakeAt(opened), midnight);

  let out = await dispatch({ type: 'add_task', request_id: rid(), title: 'Water plants at 3pm', quick, today: true });
  const plants = out.created;
  assert.deepEqual(reminders(out), ['Water plants 2026-06-10T14:00:00.000Z']);
  assert.deepEqual(effect(out, 'write_widget_snapshot').today.open.map((t) => t.title), ['Water plants']);
  assert.equal(wakeAt(out), Date.UTC(2026, 5, 10, 14), 'a reminder before midnight wakes the engine');

  const mum = await add('Call mum tomorrow at 5pm');
  out = await edit(mum, { reminder_at: '2026-06-10T12:00:00Z' });
  assert.deepEqual(reminders(out), ['Call mum 2026-06-10T12:00:00Z', 'Water plants 2026-06-10T14:00:00.000Z']);
  assert.equal(wakeAt(out), Date.UTC(2026, 5, 10, 12));
  assert.equal(effect(out, 'write_widget_snapshot'), undefined, 'the widget shows no reminders');

  // Completed and deleted tasks remind no more; undone, they do again.
  assert.deepEqual(reminders(await complete(mum)), ['Water plants 2026-06-10T14:00:00.000Z']);
  assert.deepEqual(reminders(await complete(mum, false)), ['Call mum 2026-06-10T12:00:00Z', 'Water plants 2026-06-10T14:00:00.000Z']);
  out = await dispatch({ type: 'delete_task', request_id: rid(), task_id: plants });
  assert.deepEqual(reminders(out), ['Call mum 2026-06-10T12:00:00Z']);
  assert.deepEqual(effect(out, 'write_widget_snapshot').today.open, []);
  out = await dispatch({ type: 'restore_task', request_id: rid(), id: plants });
  assert.deepEqual(reminders(out), ['Call mum 2026-06-10T12:00:00Z', 'Water plants 2026-06-10T14:00:00.000Z']);
  assert.deepEqual(reminders(await edit(plants, { reminder_at: '' })), ['Call mum 2026-06-10T12:00:00Z']);

  // Nothing changed: nothing is sent again.
  assert.deepEqual((await dispatch({ type: 'foreground' })).effects, []);
  // A new permission sends the whole set, unchanged as it is.
  out = await dispatch({ type: 'permission_changed', notifications: true });
  assert.deepEqual(out.effects.map((e) => e.type), ['reconcile_reminders']);
  assert.deepEqual(reminders(out), ['Call mum 2026-06-10T12:00:00Z']);

  // A tap on the notification: snoozed ten minutes from the engine's now,
  // then completed.
  out = await dispatch({ type: 'notification_action', task_id: mum, action: 'snooze' });
  assert.deepEqual(reminders(out), ['Call mum 2026-06-10T09:10:00.000Z']);
  assert.equal(wakeAt(out), now + 10 * 60000);
  out = await dispatch({ type: 'notification_action', task_id: mum, action: 'complete' });
  assert.deepEqual(reminders(out), []);
  assert.equal(wakeAt(out), midnight);

  // A reminder that has passed leaves the set at the next wake.
  await edit(plants, { reminder_at: '2026-06-10T09:30:00Z' });
  out = await dispatch({ type: 'clock', now: now + hour, tz: 'Europe/London', locale: 'en-GB', utc_offset_min: 60 });
  assert.equal(wakeAt(out), midnight, 'the passed reminder wakes no more');
  out = await dispatch({ type: 'wake' });
  assert.deepEqual(reminders(out), []);
  assert.equal(wakeAt(out), undefined, 'the timer set by the clock stands');
});

test('the badge counts what its setting chooses, and follows the local day', async () => {
  const now = Date.UTC(2026, 5, 10, 9);
  await open('badge', now, 'America/New_York', -240);
  await add('Plan the trip', { today: true });
  const rent = await add('Pay rent');
  await edit(rent, { due_date: '2026-06-08' });
  await add('Book the hotel', { today: true });
  await edit(await add('Someday'), { due_date: '2026-06-20' });

  assert.equal(badge(await setDevice('badge', 'today')), 2);
  assert.equal(badge(await setDevice('badge', 'overdue_today')), 3);
  assert.equal(badge(await complete(rent)), 2);
  assert.equal(badge(await complete(rent, false)), 3);
  assert.equal(badge(await setDevice('badge', 'off')), 0);
  assert.equal(badge(await setDevice('badge', 'overdue_today')), 3);

  // The next local day: yesterday's plan no longer counts, the overdue task does.
  const out = await dispatch({ type: 'clock', now: Date.UTC(2026, 5, 11, 4, 30), tz: 'America/New_York', locale: 'en-US', utc_offset_min: -240 });
  assert.equal(badge(out), 1);
  assert.deepEqual(effect(out, 'write_widget_snapshot').today, { day: '2026-06-11', open: [], completed: [] });
  assert.equal(wakeAt(out), Date.UTC(2026, 5, 12, 4));
});

// Each zone's offsets: `base` before the first change.
const zones = {
  'Europe/London': { base: 0, changes: [{ at: Date.UTC(2026, 2, 29, 1), offset_min: 60 }, { at: Date.UTC(2026, 9, 25, 1), offset_min: 0 }] },
  'America/New_York': { base: -300, changes: [{ at: Date.UTC(2026, 2, 8, 7), offset_min: -240 }, { at: Date.UTC(2026, 10, 1, 6), offset_min: -300 }] },
};
function offsetAt(tz, t) {
  let offset = zones[tz].base;
  for (const c of zones[tz].changes) if (c.at <= t) offset = c.offset_min;
  return offset;
}
const dayMs = 86400000;
const localDay = (t, offset) => new Date(Math.floor((t + offset * 60000) / dayMs) * dayMs).toISOString().slice(0, 10);
const localClock = (t, offset) => new Date(t + offset * 60000).toISOString().slice(11, 16);
const nextMidnight = (t, offset) => (Math.floor((t + offset * 60000) / dayMs) + 1) * dayMs - offset * 60000;

// A host over simulated days: each reply's wake_at replaces the timer; when
// it goes off the host sends the clock with the zone's offset of that
// moment, then `wake`. Returns every wake with its reply.
async function simulate(tz, from, until, reminderAt) {
  const opened = await open(`days-${tz.replace('/', '-')}-${from}`, from, tz, offsetAt(tz, from));
  let timer = wakeAt(opened);
  const take = (outcome, offset, now) => {
    const at = wakeAt(outcome);
    if (at === undefined) return;
    assert.ok(at <= nextMidnight(now, offset), `never later than the next local midnight: ${new Date(at).toISOString()}`);
    timer = at;
  };
  const setup = [await setDevice('due_summary', 'true'), await edit(await add('Renew passport'), { due_date: '2026-01-05' }),
    await edit(await add('Dentist'), { reminder_at: reminderAt })];
  for (const out of setup) take(out, offsetAt(tz, from), from);

  const wakes = [];
  while (timer < until) {
    const now = timer;
    const offset = offsetAt(tz, now);
    timer = undefined;
    const transitions = zones[tz].changes.filter((c) => c.at > now);
    const clock = await dispatch({ type: 'clock', now, tz, locale: 'en', utc_offset_min: offset, transitions });
    take(clock, offset, now);
    const out = await dispatch({ type: 'wake' });
    take(out, offset, now);
    assert.ok(timer > now, `the wake at ${new Date(now).toISOString()} asks for a later one, never for itself again`);
    wakes.push({ now, offset, out, clock });
  }
  return wakes;
}

for (const [tz, periods] of Object.entries({
  'Europe/London': [[Date.UTC(2026, 2, 27, 12), Date.UTC(2026, 2, 31)], [Date.UTC(2026, 9, 23, 12), Date.UTC(2026, 9, 27)]],
  'America/New_York': [[Date.UTC(2026, 2, 6, 17), Date.UTC(2026, 2, 10, 5)], [Date.UTC(2026, 9, 30, 16), Date.UTC(2026, 10, 3, 6)]],
})) {
  test(`${tz}: over days across both changes of summer time, wakes at midnight, for reminders and for one due summary a day`, async () => {
    for (const [from, until] of periods) {
      const change = zones[tz].changes.find((c) => c.at > from && c.at < until);
      const reminderAt = new Date(change.at + 10 * hour).toISOString(); // stored as an instant
      const wakes = await simulate(tz, from, until, reminderAt);
      const forward = change.offset_min > offsetAt(tz, from);
      const changeDay = localDay(change.at, change.offset_min);

      // One summary a day, on the local day it names: on the first day at
      // once, as it was due when switched on at noon; then at 08:00 local.
      // On the day the clocks go forward the engine planned it at midnight
      // with the winter offset, and the clock of that wake, 09:00 local,
      // brings the new one.
      const summaries = wakes.filter((w) => effect(w.out, 'show_notification'));
      const days = [0, 1, 2, 3].map((i) => localDay(from + i * dayMs, offsetAt(tz, from)));
      assert.deepEqual(summaries.map((w) => effect(w.out, 'show_notification').kind.day), days);
      assert.equal(summaries[0].now, from);
      for (const w of summaries.slice(1)) {
        const kind = effect(w.out, 'show_notification').kind;
        assert.equal(kind.day, localDay(w.now, w.offset));
        assert.deepEqual([kind.overdue, kind.due_today, kind.total, kind.titles], [1, 0, 1, ['Renew passport']]);
        assert.equal(localClock(w.now, w.offset), forward && kind.day === changeDay ? '09:00' : '08:00', `${tz} ${kind.day}`);
      }

      // Each new local day's first wake is its midnight by the offset then
      // known, and hands the widget the new day.
      for (const w of wakes) {
        const widget = effect(w.clock, 'write_widget_snapshot');
        if (widget) assert.equal(widget.today.day, localDay(w.now, w.offset));
      }
      // The reminder is an instant: the same text whatever the offset, a
      // wake at it, and gone after it.
      const atReminder = wakes.findIndex((w) => w.now === Date.parse(reminderAt));
      assert.ok(atReminder >= 0, 'the engine woke for the reminder');
      for (const w of wakes.slice(0, atReminder))
        for (const out of [w.clock, w.out]) assert.ok([undefined, `Dentist ${reminderAt}`].includes(reminders(out)?.join()));
      assert.deepEqual(reminders(wakes[atReminder].out), []);
      // No loop: a handful of wakes a day.
      const perDay = {};
      for (const w of wakes) perDay[localDay(w.now, w.offset)] = (perDay[localDay(w.now, w.offset)] ?? 0) + 1;
      for (const [day, n] of Object.entries(perDay)) assert.ok(n <= 4, `${n} wakes on ${day}`);
    }
  });
}

// With the sync in play: a replica of a signed-in account, in the
// foreground with its long poll answered, wakes only when something is due,
// here at each local midnight.
test('a signed-in engine that syncs settles into waking at local midnight', async (t) => {
  await m.close();
  const server = await startTestServer({ pokeWaitMs: 100 });
  const session = server.signIn('a@example.test');
  const registered = await fetch(`${server.origin}/v1/replicas`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${session.access_token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ platform: 'linux', sharing_version: 1 }),
  });
  const legacyDir = path.join(dir, 'synced-legacy');
  fs.mkdirSync(legacyDir);
  fs.writeFileSync(path.join(legacyDir, 'sync.json'),
    JSON.stringify({ account_state: 'synced', user: session.user, replica_id: (await registered.json()).replica_id }));
  const now = Date.UTC(2026, 5, 10, 8);
  const host = await startHost({ server, dbPath: path.join(dir, 'synced.sqlite'), now, legacyDir,
    secrets: { refresh: session.refresh_token, access: session.access_token } });
  t.after(async () => {
    await host.close();
    await server.close();
  });
  await host.dispatch({ type: 'foreground' });
  await host.dispatch({ type: 'add_task', request_id: rid(), title: 'Pushed to the server' });
  await host.settle();

  const woke = [];
  while (host.wakeAt < now + 3 * dayMs) {
    woke.push(host.wakeAt);
    await host.fireWake();
    await host.settle();
    assert.ok(host.wakeAt > woke.at(-1), 'each wake asks for a later one');
  }
  assert.deepEqual(woke, [Date.UTC(2026, 5, 11), Date.UTC(2026, 5, 12), Date.UTC(2026, 5, 13)]);
  await until('the long poll going out', () => server.requests({ path: '/v2/poke' }).length >= 1);
});
