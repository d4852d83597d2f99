"use strict";
// Reads the bridge: the status as a live stream (Server-Sent Events), the workouts every few
// seconds. It sends nothing but GET requests: the bridge takes no other.
const $ = (id) => document.getElementById(id);
let chart = { start: 0, points: [] };
let lastWorkoutStart = -1;

function text(el, t) { if (el.textContent !== t) el.textContent = t; }

function tiles(values) {
  const box = $("tiles");
  const keys = values.map((v) => v.key).join(",");
  if (box.dataset.keys !== keys) {
    box.replaceChildren(...values.map((v) => {
      const t = document.createElement("div");
      t.className = "tile";
      t.id = "tile-" + v.key;
      t.innerHTML = '<div class="caption"></div><span class="value"></span><span class="unit"></span>';
      t.querySelector(".caption").textContent = v.caption;
      t.querySelector(".unit").textContent = v.unit === "s" ? "" : v.unit;
      return t;
    }));
    box.dataset.keys = keys;
  }
  for (const v of values) text($("tile-" + v.key).querySelector(".value"), v.text);
}

function show(s) {
  const st = $("state");
  text(st, s.stateText ? s.stateText[0].toUpperCase() + s.stateText.slice(1) : s.state);
  st.className = "state " + s.state;
  st.dataset.state = s.state;
  text($("machine-name"), s.machine.name ? s.machine.name + " (" + s.machine.kind + ")" : "–");
  text($("machine-link"), s.machine.link || "–");
  text($("machine-rssi"), s.machine.rssi ? s.machine.rssi + " dBm" : "–");
  tiles(s.values);

  const c = $("centrals");
  const centrals = s.centrals.length ? s.centrals : ["none connected"];
  if (c.dataset.list !== centrals.join()) {
    c.replaceChildren(...centrals.map((a) => Object.assign(document.createElement("li"), { textContent: a })));
    c.dataset.list = centrals.join();
  }

  const p = s.program;
  const bar = $("program-bar");
  if (p.loaded) {
    let t = (p.ended ? "Ended" : p.running ? "Row " + p.row + " of " + p.rows : "Loaded, " + p.rows + " rows, not started");
    if (p.running) t += ": " + p.current.targets + ", " + p.rowLeft + " left in the row, " + p.programLeft + " in all";
    if (p.next) t += ". Next: " + p.next.targets;
    text($("program"), t);
    bar.hidden = false;
    bar.max = p.rows || 1;
    bar.value = p.ended ? p.rows : Math.max(0, p.row - 1);
  } else {
    text($("program"), "No program running.");
    bar.hidden = true;
  }

  const h = s.strap;
  text($("strap"), !h.wanted ? "None followed." : !h.linked ? "Searching for the strap…" :
    h.name + (h.inUse ? ": its heart rate is the one shown." : ": linked."));

  const w = s.workout;
  text($("workout-state"), !w.recorded ? "Workouts are not recorded (-no-workouts)." :
    w.recording ? "Recording since " + new Date(w.start).toLocaleTimeString() + "." : "No workout in progress.");
  if (w.recording) {
    if (w.start !== chart.start) loadChart();
    else addPoint(s);
  }
  if (w.recording !== (lastWorkoutStart > 0) || (w.recording && w.start !== lastWorkoutStart)) {
    lastWorkoutStart = w.recording ? w.start : 0;
    loadWorkouts();
  }

  const card = $("errors-card");
  card.hidden = s.errors.length === 0;
  const e = $("errors");
  const errs = s.errors.map((x) => new Date(x.time).toLocaleString() + ": " + x.text);
  if (e.dataset.list !== errs.join("\n")) {
    e.replaceChildren(...errs.map((t) => Object.assign(document.createElement("li"), { textContent: t })));
    e.dataset.list = errs.join("\n");
  }
  document.body.dataset.updated = String(s.time);
}

function value(s, key) { const v = s.values.find((x) => x.key === key); return v ? v.value : 0; }

function addPoint(s) {
  chart.points.push([(s.time - chart.start) / 1000, value(s, "speed"), value(s, "inclination"),
    value(s, "heart"), value(s, "power"), value(s, "cadence")]);
  draw();
}

async function loadChart() {
  try {
    chart = await (await fetch("chart.json", { cache: "no-store" })).json();
    draw();
  } catch (e) { /* the next status tries again */ }
}

function draw() {
  const cv = $("chart");
  const w = cv.clientWidth || 800, h = cv.clientHeight || 180;
  if (cv.width !== w * devicePixelRatio) { cv.width = w * devicePixelRatio; cv.height = h * devicePixelRatio; }
  const g = cv.getContext("2d");
  g.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
  g.clearRect(0, 0, w, h);
  const pts = chart.points;
  if (pts.length < 2) return;
  const t0 = pts[0][0], t1 = pts[pts.length - 1][0] || 1;
  const line = (i, color) => {
    const top = Math.max(1, ...pts.map((p) => p[i]));
    if (top <= 1 && pts.every((p) => !p[i])) return;
    g.strokeStyle = color; g.lineWidth = 2; g.beginPath();
    pts.forEach((p, n) => {
      const x = ((p[0] - t0) / Math.max(1, t1 - t0)) * (w - 4) + 2;
      const y = h - 4 - (p[i] / top) * (h - 8);
      n ? g.lineTo(x, y) : g.moveTo(x, y);
    });
    g.stroke();
  };
  line(1, "#0b6bcb"); line(3, "#c62828"); line(4, "#f9a825");
}

function kb(n) { return n ? " (" + Math.max(1, Math.round(n / 1024)) + " kB)" : ""; }

async function loadWorkouts() {
  try {
    const list = await (await fetch("workouts.json", { cache: "no-store" })).json();
    const body = $("workouts").tBodies[0];
    const rows = list.length ? list.map((w) => {
      const tr = document.createElement("tr");
      const name = document.createElement("td");
      name.textContent = w.name;
      const links = document.createElement("td");
      for (const kind of ["fit", "tcx"]) {
        if (!w[kind]) continue;
        const a = document.createElement("a");
        a.href = "workouts/" + encodeURIComponent(w[kind]);
        a.download = w[kind];
        a.textContent = kind.toUpperCase() + kb(w[kind + "Bytes"]);
        a.className = kind;
        links.append(a);
      }
      tr.append(name, links);
      return tr;
    }) : [Object.assign(document.createElement("tr"), { innerHTML: '<td colspan="2">none yet</td>' })];
    body.replaceChildren(...rows);
  } catch (e) { /* tried again shortly */ }
}

function live(on) {
  const l = $("live");
  l.className = on ? "live" : "live off";
  text(l, on ? "live" : "offline");
}

let poll = 0;
function connect() {
  const events = new EventSource("events");
  events.onmessage = (m) => { live(true); show(JSON.parse(m.data)); };
  events.onerror = () => {
    live(false);
    // Refused (too many live views) or gone: read the status every few seconds instead.
    if (events.readyState === EventSource.CLOSED && !poll) {
      poll = setInterval(async () => {
        try { show(await (await fetch("status.json", { cache: "no-store" })).json()); live(true); } catch (e) { live(false); }
      }, 3000);
    }
  };
}

fetch("status.json", { cache: "no-store" }).then((r) => r.json()).then(show).catch(() => {});
connect();
loadWorkouts();
setInterval(loadWorkouts, 15000);
addEventListener("resize", draw);
