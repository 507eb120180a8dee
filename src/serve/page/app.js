// The page of `skinmark serve`: a gallery of the inputs, a two-up viewer of
// a picture and its marked copy, a pixel inspector and a rule designer.
//
// Every figure, verdict and picture comes from the server's JSON API; the
// page never judges a pixel itself, so what it shows is what the CLI does.
// The rule lives in the page's address (?token=T&hue=A:B&saturation=C:D&
// value=E:F&open=ID), so a view can be shared and survives a reload.
"use strict";

(() => {
  const BOUNDS = [
    { name: "hue", label: "Hue", max: 359 },
    { name: "saturation", label: "Saturation", max: 255 },
    { name: "value", label: "Value", max: 255 },
  ];
  // Short enough to feel immediate, long enough that a dragged slider sends
  // one request per pause rather than one per pixel of travel.
  const RULE_DEBOUNCE_MS = 25;
  const HOVER_DEBOUNCE_MS = 10;
  const THUMB_PX = 160;
  const HISTOGRAM_BINS = 10;

  const $ = (id) => document.getElementById(id);
  const address = new URLSearchParams(location.search);
  const token = address.get("token") || "";

  const state = {
    inputs: [], // from /api/inputs
    initialRule: null, // the serve command's rule
    rule: null, // {hue: [a, b], saturation: [c, d], value: [e, f]}
    ratios: new Map(), // id -> skin_ratio or {error}
    open: null, // the open input
    frame: 0,
    mode: "two-up",
    zoom: { fit: true, scale: 1, x: 0, y: 0 },
    divider: 0.5, // fraction of the viewer's width
    hover: null, // {x, y} in picture pixels
    lastMove: null, // performance.now() of the last rule change
  };

  // ---- the API -----------------------------------------------------------

  function ruleParams(rule) {
    const p = {};
    for (const { name } of BOUNDS) p[name] = `${rule[name][0]}:${rule[name][1]}`;
    return p;
  }

  // "hue=0:33&saturation=51:255&value=0:255": the rule as the address
  // carries it, and as the data-rule hooks name what an element shows.
  function ruleKey(rule) {
    return BOUNDS.map(({ name }) => `${name}=${rule[name][0]}:${rule[name][1]}`).join("&");
  }

  function apiUrl(path, params = {}) {
    const q = new URLSearchParams(params);
    q.set("token", token);
    return `${path}?${q}`;
  }

  class ApiError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
    }
  }

  // Resolves to the response, or rejects with the server's error words.
  async function request(url, options = {}) {
    const response = await fetch(url, { credentials: "same-origin", ...options });
    if (!response.ok) {
      let message = `skinmark: error: the server answered ${response.status}`;
      try {
        const body = await response.json();
        if (body && typeof body.error === "string") message = body.error;
      } catch (_) {
        // Not JSON: keep the status line.
      }
      throw new ApiError(response.status, message);
    }
    return response;
  }

  async function getJson(url, options) {
    return (await request(url, options)).json();
  }

  const isAbort = (e) => e && e.name === "AbortError";

  // One request of a kind at a time: starting one cancels the one before,
  // whose answer is stale.
  function latest() {
    let controller = null;
    return () => {
      if (controller) controller.abort();
      controller = new AbortController();
      return controller.signal;
    };
  }

  // ---- status line -------------------------------------------------------

  function setStatus(text) {
    $("status").textContent = text;
  }

  // ---- the address -------------------------------------------------------

  function writeAddress() {
    const parts = [`token=${encodeURIComponent(token)}`];
    if (state.rule) parts.push(ruleKey(state.rule));
    if (state.open) parts.push(`open=${encodeURIComponent(state.open.id)}`);
    if (state.open && state.frame) parts.push(`frame=${state.frame}`);
    history.replaceState(null, "", `${location.pathname}?${parts.join("&")}`);
  }

  // ---- the rule designer -------------------------------------------------

  const fields = {}; // "hue-min" -> {range, number}

  function buildBounds() {
    const box = $("bounds");
    for (const { name, label, max } of BOUNDS) {
      const fieldset = document.createElement("fieldset");
      const legend = document.createElement("legend");
      legend.textContent = name === "hue" ? `${label} 0..359 (MIN above MAX: through 0)` : `${label} 0..255`;
      fieldset.append(legend);
      ["min", "max"].forEach((end, index) => {
        const key = `${name}-${end}`;
        const row = document.createElement("label");
        row.className = "bound";
        const caption = document.createElement("span");
        caption.textContent = end.toUpperCase();
        const range = document.createElement("input");
        Object.assign(range, { type: "range", min: 0, max, step: 1 });
        range.dataset.test = key;
        range.setAttribute("aria-label", `${label} ${end}`);
        const number = document.createElement("input");
        Object.assign(number, { type: "number", min: 0, max, step: 1 });
        number.dataset.test = `${key}-number`;
        number.setAttribute("aria-label", `${label} ${end}`);
        const changed = (source, other) => () => {
          if (source.value === "") return; // a field being retyped
          other.value = source.value;
          setBound(name, index, Number(source.value));
        };
        range.addEventListener("input", changed(range, number));
        number.addEventListener("input", changed(number, range));
        row.append(caption, range, number);
        fieldset.append(row);
        fields[key] = { range, number };
      });
      box.append(fieldset);
    }
  }

  function showRule(rule) {
    for (const { name } of BOUNDS) {
      ["min", "max"].forEach((end, index) => {
        const { range, number } = fields[`${name}-${end}`];
        range.value = number.value = String(rule[name][index]);
      });
    }
  }

  function setBound(name, index, value) {
    const rule = JSON.parse(JSON.stringify(state.rule));
    rule[name][index] = value;
    setRule(rule, { fromUser: true });
  }

  function setRule(rule, { fromUser = false } = {}) {
    state.rule = rule;
    if (!fromUser) showRule(rule);
    state.lastMove = performance.now();
    scheduleRuleUpdate();
  }

  function showRuleError(message) {
    $("rule-error").textContent = message || "";
    document.body.classList.toggle("rule-bad", Boolean(message));
  }

  let ruleTimer = 0;
  function scheduleRuleUpdate() {
    clearTimeout(ruleTimer);
    ruleTimer = setTimeout(applyRule, RULE_DEBOUNCE_MS);
  }

  const ruleCheck = latest();
  // Checks the rule with the server (the CLI's parser and words), then
  // brings the open picture, its ratio and the inspector up to date.
  async function applyRule() {
    const rule = state.rule;
    const signal = ruleCheck();
    if (state.open && !state.open.error) {
      refreshOpen(rule, signal);
    } else {
      try {
        await getJson(apiUrl("/api/rule", ruleParams(rule)), { signal });
        ruleAccepted(rule);
      } catch (e) {
        if (!isAbort(e)) showRuleError(e.message);
      }
    }
  }

  function ruleAccepted(rule) {
    if (rule !== state.rule) return;
    showRuleError("");
    writeAddress();
  }

  // ---- export and import -------------------------------------------------

  function ruleFileText(rule) {
    // The form a rule file has and every --json line reports.
    const part = (name) => `"${name}": [${rule[name][0]}, ${rule[name][1]}]`;
    return `{${BOUNDS.map(({ name }) => part(name)).join(", ")}}\n`;
  }

  async function exportRule() {
    try {
      const { rule } = await getJson(apiUrl("/api/rule", ruleParams(state.rule)));
      const blob = new Blob([ruleFileText(rule)], { type: "application/json" });
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = "skinmark-rule.json";
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      setStatus(`Exported the rule as ${link.download}.`);
    } catch (e) {
      showRuleError(e.message);
    }
  }

  async function importRule(event) {
    const file = event.target.files[0];
    event.target.value = "";
    if (!file) return;
    try {
      // The file goes to the server as it is: the reader --rule uses judges
      // it, sizes included, and answers with the rule or its error words.
      const { rule } = await getJson(apiUrl("/api/rule"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: file,
      });
      setRule(rule);
      setStatus(`Imported the rule from ${file.name}.`);
    } catch (e) {
      showRuleError(e.message);
    }
  }

  // ---- the gallery -------------------------------------------------------

  function ratioText(ratio) {
    return `${(ratio * 100).toFixed(1)} %`;
  }

  function buildGallery() {
    const gallery = $("gallery");
    gallery.textContent = "";
    for (const input of state.inputs) {
      const failed = input.error || (state.ratios.get(input.id) || {}).error;
      const card = document.createElement(failed ? "div" : "button");
      card.className = failed ? "card error-card" : "card";
      card.dataset.id = input.id;
      card.dataset.name = input.name;
      card.title = input.name;
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = input.name;
      if (failed) {
        card.dataset.test = "error-card";
        const message = document.createElement("p");
        message.className = "message";
        message.textContent = failed;
        card.append(name, message);
      } else {
        card.type = "button";
        card.dataset.test = "picture";
        const thumb = document.createElement("img");
        thumb.alt = "";
        thumb.loading = "lazy";
        thumb.src = apiUrl(`/api/inputs/${encodeURIComponent(input.id)}/picture.png`, { max: THUMB_PX });
        thumb.addEventListener("error", () => thumb.classList.add("broken"));
        const ratio = document.createElement("span");
        ratio.className = "card-ratio";
        const entry = state.ratios.get(input.id);
        if (typeof entry === "number") {
          card.dataset.ratio = String(entry);
          ratio.textContent = ratioText(entry);
        } else {
          ratio.textContent = "…";
        }
        const meta = document.createElement("span");
        meta.className = "meta muted";
        meta.textContent = input.kind === "video" ? `video, ${input.frames ?? "?"} frames` : `${input.width}×${input.height}`;
        card.append(thumb, name, meta, ratio);
        card.addEventListener("click", () => openInput(input.id));
        if (state.open && state.open.id === input.id) card.classList.add("open");
      }
      gallery.append(card);
    }
    sortGallery();
    drawHistogram();
    $("count").textContent = `(${state.inputs.length})`;
  }

  function sortGallery() {
    const order = $("sort").value;
    const gallery = $("gallery");
    const cards = [...gallery.children];
    const ratio = (card) => (card.dataset.ratio === undefined ? null : Number(card.dataset.ratio));
    const byName = (a, b) => (a.dataset.name < b.dataset.name ? -1 : a.dataset.name > b.dataset.name ? 1 : 0);
    cards.sort((a, b) => {
      if (order === "name") return byName(a, b);
      const ra = ratio(a);
      const rb = ratio(b);
      // Inputs without a ratio (errors, not yet known) go last.
      if (ra === null || rb === null) return (ra === null) - (rb === null) || byName(a, b);
      return (order === "ratio-asc" ? ra - rb : rb - ra) || byName(a, b);
    });
    gallery.append(...cards);
  }

  function drawHistogram() {
    const svg = $("histogram");
    const counts = new Array(HISTOGRAM_BINS).fill(0);
    for (const value of state.ratios.values()) {
      if (typeof value !== "number") continue;
      counts[Math.min(HISTOGRAM_BINS - 1, Math.floor(value * HISTOGRAM_BINS))] += 1;
    }
    const most = Math.max(1, ...counts);
    const width = 200 / HISTOGRAM_BINS;
    const ns = "http://www.w3.org/2000/svg";
    svg.textContent = "";
    counts.forEach((count, bin) => {
      const height = (count / most) * 60;
      const bar = document.createElementNS(ns, "rect");
      bar.setAttribute("x", String(bin * width + 1));
      bar.setAttribute("y", String(64 - height));
      bar.setAttribute("width", String(width - 2));
      bar.setAttribute("height", String(height));
      bar.dataset.bin = String(bin);
      bar.dataset.count = String(count);
      const title = document.createElementNS(ns, "title");
      title.textContent = `${bin * 10}–${bin * 10 + 10} %: ${count}`;
      bar.append(title);
      svg.append(bar);
    });
    svg.dataset.total = String(counts.reduce((a, b) => a + b, 0));
  }

  const allFigures = latest();
  // "Apply to all": every input's ratio by the current rule.
  async function loadRatios(rule = state.rule) {
    const signal = allFigures();
    const gallery = $("gallery");
    gallery.dataset.state = "loading";
    setStatus("Computing the skin ratios…");
    try {
      const { figures } = await getJson(apiUrl("/api/figures", ruleParams(rule)), { signal });
      state.ratios = new Map();
      for (const entry of figures) {
        state.ratios.set(entry.id, entry.error ? { error: entry.error } : entry.skin_ratio);
      }
      buildGallery();
      gallery.dataset.rule = ruleKey(rule);
      gallery.dataset.state = "ready";
      setStatus(`Skin ratios by ${ruleKey(rule).replace(/&/g, " ")}.`);
    } catch (e) {
      if (isAbort(e)) return;
      gallery.dataset.state = "error";
      if (e.status === 400) showRuleError(e.message);
      setStatus(e.message);
    }
  }

  // ---- the viewer --------------------------------------------------------

  const picture = $("picture");
  const marked = $("marked");
  const mask = $("mask");
  const viewer = $("viewer");
  const stage = $("stage");

  function showViewerError(message) {
    const box = $("viewer-error");
    box.hidden = !message;
    box.textContent = message || "";
    viewer.classList.toggle("failed", Boolean(message));
  }

  function findInput(id) {
    return state.inputs.find((input) => input.id === id) || null;
  }

  async function openInput(id, { frame = 0 } = {}) {
    const input = findInput(id);
    state.hover = null;
    clearInspector();
    for (const card of document.querySelectorAll(".card.open")) card.classList.remove("open");
    if (!input) {
      // Unknown to the gallery: the server's own answer says why.
      state.open = { id, error: true };
      $("open-name").textContent = `Input ${id}`;
      try {
        await getJson(apiUrl(`/api/inputs/${encodeURIComponent(id)}/figures`));
        showViewerError(`skinmark: error: input ${id} is not in the gallery`);
      } catch (e) {
        showViewerError(e.message);
      }
      return;
    }
    state.open = input;
    state.frame = input.frames ? Math.min(Math.max(0, frame), input.frames - 1) : 0;
    const card = document.querySelector(`.card[data-id="${CSS.escape(id)}"]`);
    if (card) card.classList.add("open");
    $("open-name").textContent = input.name;
    $("viewer-hint").hidden = true;
    showViewerError(input.error || "");
    setupFrameSlider(input);
    writeAddress();
    if (input.error) {
      viewer.dataset.state = "error";
      return;
    }
    state.zoom.fit = true;
    picture.removeAttribute("src");
    viewer.dataset.state = "loading";
    state.lastMove = null; // an opening, not a rule change: not timed
    loadPicture();
    refreshOpen(state.rule, ruleCheck());
  }

  function setupFrameSlider(input) {
    const box = $("frame-box");
    const slider = $("frame");
    box.hidden = !(input.kind === "video" && input.frames > 1);
    slider.max = String(Math.max(0, (input.frames || 1) - 1));
    slider.value = String(state.frame);
    $("frame-number").textContent = String(state.frame);
  }

  const pictureLoad = latest();
  async function loadPicture() {
    const input = state.open;
    const signal = pictureLoad();
    try {
      const url = apiUrl(`/api/inputs/${encodeURIComponent(input.id)}/picture.png`, { frame: state.frame });
      await showBlob(picture, url, signal);
      if (state.zoom.fit) fitZoom();
      layout();
    } catch (e) {
      if (!isAbort(e)) failOpen(e);
    }
  }

  function failOpen(e) {
    viewer.dataset.state = "error";
    if (e.status === 400) {
      showRuleError(e.message);
    } else {
      // The one input (or frame) cannot be shown; the gallery works on.
      showViewerError(e.message);
    }
  }

  // Fetches an image and shows it in `img`, resolving once it is decoded:
  // the caller then knows the new pixels are on the page.
  async function showBlob(img, url, signal) {
    const blob = await (await request(url, { signal })).blob();
    if (signal.aborted) throw new DOMException("stale", "AbortError");
    const objectUrl = URL.createObjectURL(blob);
    const previous = img.dataset.objectUrl;
    img.src = objectUrl;
    img.dataset.objectUrl = objectUrl;
    try {
      await img.decode();
    } finally {
      if (previous) URL.revokeObjectURL(previous);
    }
    img.dataset.url = url;
  }

  // Brings the marked copy (or the mask), the ratio and the inspector of
  // the open picture to `rule`.
  async function refreshOpen(rule, signal) {
    const input = state.open;
    if (!input || input.error) return;
    const id = encodeURIComponent(input.id);
    const params = { ...ruleParams(rule), frame: state.frame };
    const started = state.lastMove;
    const key = ruleKey(rule);
    const figures = getJson(apiUrl(`/api/inputs/${id}/figures`, params), { signal }).then((f) => {
      $("ratio").textContent = f.skin_ratio.toFixed(6);
      $("ratio").dataset.rule = key;
      $("ratio").dataset.frame = String(state.frame);
      $("ratio-percent").textContent = `(${ratioText(f.skin_ratio)}, ${f.skin_pixels} of ${f.pixels} pixels)`;
    });
    const image = state.mode === "mask" ? mask : marked;
    const shown = showBlob(image, apiUrl(`/api/inputs/${id}/${image === mask ? "mask" : "marked"}.png`, params), signal).then(() => {
      image.dataset.rule = key;
      image.dataset.frame = String(state.frame);
      if (started !== null) {
        // From the rule change to the new image on the page.
        performance.measure("skinmark:rule-to-image", { start: started, end: performance.now() });
      }
    });
    // The other view is stale now; it is fetched when it is shown.
    const other = image === mask ? marked : mask;
    if (other.dataset.rule !== key || other.dataset.frame !== String(state.frame)) delete other.dataset.rule;
    try {
      await Promise.all([figures, shown]);
      showViewerError("");
      viewer.dataset.state = "ready";
      if (state.zoom.fit) fitZoom();
      layout();
      ruleAccepted(rule);
      if (state.hover) scheduleExplain();
    } catch (e) {
      if (!isAbort(e)) failOpen(e);
    }
  }

  // ---- zoom, pan and the divider -----------------------------------------

  function pictureSize() {
    return { width: picture.naturalWidth || marked.naturalWidth || 0, height: picture.naturalHeight || marked.naturalHeight || 0 };
  }

  function fitZoom() {
    const { width, height } = pictureSize();
    if (!width || !height) return;
    const box = viewer.getBoundingClientRect();
    const scale = Math.min(box.width / width, box.height / height);
    state.zoom = { fit: true, scale, x: (box.width - width * scale) / 2, y: (box.height - height * scale) / 2 };
  }

  // Zooms to `scale`, keeping the picture point under (cx, cy) in place.
  function zoomTo(scale, cx, cy) {
    const z = state.zoom;
    const box = viewer.getBoundingClientRect();
    if (cx === undefined) {
      cx = box.width / 2;
      cy = box.height / 2;
    }
    scale = Math.min(64, Math.max(0.02, scale));
    const px = (cx - z.x) / z.scale;
    const py = (cy - z.y) / z.scale;
    state.zoom = { fit: false, scale, x: cx - px * scale, y: cy - py * scale };
    layout();
  }

  function layout() {
    const z = state.zoom;
    const { width } = pictureSize();
    stage.style.transform = `translate(${z.x}px, ${z.y}px) scale(${z.scale})`;
    viewer.classList.toggle("pixelated", z.scale >= 2);
    const box = viewer.getBoundingClientRect();
    // The marked copy shows right of the divider, the picture left of it.
    const cut = Math.min(width, Math.max(0, (state.divider * box.width - z.x) / z.scale));
    marked.style.clipPath = state.mode === "two-up" ? `inset(0 0 0 ${cut}px)` : "none";
    const divider = $("divider");
    divider.style.left = `${state.divider * 100}%`;
    divider.setAttribute("aria-valuenow", String(Math.round(state.divider * 100)));
    $("zoom-level").textContent = `${Math.round(z.scale * 100)} %`;
  }

  function setMode(mode) {
    state.mode = mode;
    viewer.dataset.mode = mode;
    const image = mode === "mask" ? mask : marked;
    if (state.open && !state.open.error && image.dataset.rule !== ruleKey(state.rule)) {
      state.lastMove = null;
      refreshOpen(state.rule, ruleCheck());
    }
    layout();
  }

  function setupViewer() {
    for (const radio of document.querySelectorAll('input[name="mode"]')) {
      radio.addEventListener("change", () => radio.checked && setMode(radio.value));
    }
    for (const button of document.querySelectorAll("[data-zoom]")) {
      button.addEventListener("click", () => {
        if (button.dataset.zoom === "fit") {
          fitZoom();
          layout();
        } else {
          zoomTo(Number(button.dataset.zoom));
        }
      });
    }
    viewer.addEventListener(
      "wheel",
      (event) => {
        if (!pictureSize().width) return;
        event.preventDefault();
        const box = viewer.getBoundingClientRect();
        zoomTo(state.zoom.scale * Math.pow(1.0015, -event.deltaY), event.clientX - box.left, event.clientY - box.top);
      },
      { passive: false },
    );

    const divider = $("divider");
    let drag = null; // "pan" or "divider"
    let last = null;
    divider.addEventListener("pointerdown", (event) => {
      drag = "divider";
      divider.setPointerCapture(event.pointerId);
      event.stopPropagation();
    });
    divider.addEventListener("keydown", (event) => {
      const step = { ArrowLeft: -0.02, ArrowRight: 0.02 }[event.key];
      if (step) {
        state.divider = Math.min(1, Math.max(0, state.divider + step));
        layout();
        event.preventDefault();
      }
    });
    viewer.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || !pictureSize().width) return;
      drag = "pan";
      last = { x: event.clientX, y: event.clientY };
      viewer.setPointerCapture(event.pointerId);
      viewer.classList.add("panning");
    });
    const moved = (event) => {
      const box = viewer.getBoundingClientRect();
      if (drag === "divider") {
        state.divider = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
        layout();
        return;
      }
      if (drag === "pan") {
        state.zoom = { ...state.zoom, fit: false, x: state.zoom.x + event.clientX - last.x, y: state.zoom.y + event.clientY - last.y };
        last = { x: event.clientX, y: event.clientY };
        layout();
      }
      hoverAt(event.clientX - box.left, event.clientY - box.top);
    };
    viewer.addEventListener("pointermove", moved);
    divider.addEventListener("pointermove", moved);
    const ended = () => {
      drag = null;
      viewer.classList.remove("panning");
    };
    viewer.addEventListener("pointerup", ended);
    viewer.addEventListener("pointercancel", ended);
    divider.addEventListener("pointerup", ended);
    window.addEventListener("resize", () => {
      if (state.zoom.fit) fitZoom();
      layout();
    });

    $("frame").addEventListener("input", () => {
      state.frame = Number($("frame").value);
      $("frame-number").textContent = String(state.frame);
      state.lastMove = null;
      writeAddress();
      loadPicture();
      refreshOpen(state.rule, ruleCheck());
    });
  }

  // ---- the inspector -----------------------------------------------------

  function hoverAt(vx, vy) {
    const { width, height } = pictureSize();
    if (!state.open || state.open.error || !width) return;
    const z = state.zoom;
    const x = Math.floor((vx - z.x) / z.scale);
    const y = Math.floor((vy - z.y) / z.scale);
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    if (state.hover && state.hover.x === x && state.hover.y === y) return;
    state.hover = { x, y };
    scheduleExplain();
  }

  let explainTimer = 0;
  function scheduleExplain() {
    clearTimeout(explainTimer);
    explainTimer = setTimeout(explain, HOVER_DEBOUNCE_MS);
  }

  const explainCall = latest();
  async function explain() {
    if (!state.hover || !state.open) return;
    const { x, y } = state.hover;
    const rule = state.rule;
    const signal = explainCall();
    const inspector = $("inspector");
    inspector.dataset.state = "loading";
    try {
      const params = { x, y, frame: state.frame, ...ruleParams(rule) };
      const answer = await getJson(apiUrl(`/api/inputs/${encodeURIComponent(state.open.id)}/explain`, params), { signal });
      showExplained(answer, ruleKey(rule));
    } catch (e) {
      if (isAbort(e)) return;
      inspector.dataset.state = "error";
      inspector.querySelector('[data-field="text"]').textContent = e.message;
    }
  }

  function field(name) {
    return $("inspector").querySelector(`[data-field="${name}"]`);
  }

  function showExplained(answer, key) {
    for (const name of ["x", "y", "r", "g", "b", "h", "s", "v"]) field(name).textContent = String(answer[name]);
    field("text").textContent = answer.text;
    field("verdict").textContent = answer.skin ? "skin" : "not skin";
    field("verdict").className = answer.skin ? "skin" : "not-skin";
    const list = field("failing");
    list.textContent = "";
    for (const phrase of answer.failing) {
      const item = document.createElement("li");
      item.textContent = phrase;
      list.append(item);
    }
    $("swatch").style.background = `rgb(${answer.r}, ${answer.g}, ${answer.b})`;
    const inspector = $("inspector");
    Object.assign(inspector.dataset, { x: answer.x, y: answer.y, rule: key, frame: state.frame, state: "ready" });
  }

  function clearInspector() {
    for (const name of ["x", "y", "r", "g", "b", "h", "s", "v", "verdict", "failing"]) field(name).textContent = "";
    field("text").textContent = "Point at a pixel of the open picture.";
    const inspector = $("inspector");
    for (const key of ["x", "y", "rule", "frame", "state"]) delete inspector.dataset[key];
  }

  // ---- start -------------------------------------------------------------

  function readAddressRule(initial) {
    const params = {};
    for (const { name } of BOUNDS) params[name] = address.get(name) || `${initial[name][0]}:${initial[name][1]}`;
    return params;
  }

  async function start() {
    buildBounds();
    setupViewer();
    $("sort").addEventListener("change", sortGallery);
    $("reset").addEventListener("click", () => setRule(JSON.parse(JSON.stringify(state.initialRule))));
    $("apply-all").addEventListener("click", () => loadRatios());
    $("export").addEventListener("click", exportRule);
    $("import").addEventListener("change", importRule);
    setStatus("Loading the inputs…");
    let listing;
    try {
      listing = await getJson(apiUrl("/api/inputs"));
    } catch (e) {
      setStatus(e.message);
      showViewerError(e.message);
      document.body.dataset.state = "error";
      return;
    }
    state.inputs = listing.inputs;
    state.initialRule = listing.rule;
    state.rule = listing.rule;
    // The address's rule, normalised by the server; a bad one is reported
    // in the server's words and the serve command's rule is used instead.
    try {
      const { rule } = await getJson(apiUrl("/api/rule", readAddressRule(listing.rule)));
      state.rule = rule;
    } catch (e) {
      showRuleError(e.message);
    }
    showRule(state.rule);
    buildGallery();
    document.body.dataset.state = "ready";
    const open = address.get("open");
    if (open !== null) openInput(open, { frame: Number(address.get("frame")) || 0 });
    else writeAddress();
    loadRatios();
  }

  start();
})();
