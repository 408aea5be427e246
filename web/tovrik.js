// tovrik in the browser. Every pick and drop is a batch: each of its files gets a row in the
// results list at once, and the batch waits its turn. A batch is converted in a worker of its
// own (convert_worker.js), which reads the files a window at a time and answers with Blobs
// made of slices of them, so the page holds no large level and its main thread stays free; a
// small level comes back as its bytes, kept in a few shared buffers. Nothing leaves the device.

const Layouts = [
  { name: 'External', type: saveType('External levs (*.lev)', '.lev') },
  { name: 'Internal', type: saveType('Internal levs (*.leb)', '.leb') },
];

function saveType(description, extension) {
  return { description, accept: { 'application/octet-stream': [extension] } };
}

const input = document.getElementById('level');
const dropZone = document.getElementById('drop-zone');
const status = document.getElementById('status');
const alert = document.getElementById('alert');
const working = document.getElementById('working');
const progress = document.getElementById('progress');
const cancel = document.getElementById('cancel');
const resultsArea = document.getElementById('results-area');
const resultsHeading = document.getElementById('results-heading');
const results = document.getElementById('results');
const all = document.getElementById('all');
const downloadAll = document.getElementById('download-all');
const saveAll = document.getElementById('save-all');
const zipping = document.getElementById('zipping');
const zipProgress = document.getElementById('zip-progress');
const cancelZip = document.getElementById('cancel-zip');
const canPickSaveFile = 'showSaveFilePicker' in window;

let converter = null; // the compiled module, handed to each batch's worker
const waiting = []; // batches not started: see addBatch
let running = null; // the batch being converted, with its workers: see startNext
let nextId = 0;
let convertedCount = 0;
// Picks and drops add their rows in turn, so that two never mix theirs.
let listing = Promise.resolve();
let zipUrl = null;
let zipper = null; // the worker making the zip of "Download all", while it runs

// Text with names in it: strings as they are, names (in { name }) isolated in <bdi>, so that
// a name's own direction never reorders the page's words around it.
function words(...pieces) {
  const fragment = document.createDocumentFragment();
  for (const piece of pieces) {
    if (typeof piece === 'string') {
      fragment.append(piece);
    } else {
      const isolated = document.createElement('bdi');
      isolated.textContent = piece.name;
      fragment.append(isolated);
    }
  }
  return fragment;
}

function say(...pieces) {
  status.replaceChildren(words(...pieces));
}

// The results list is a model, listRows, of every row in order: each file, folder or thing
// dropped, a folder's rows after it. Only the rows in or near the view, and those next to the
// focus, have elements in #results (see showRows); the rest are stood in for by space above
// and below, and between. A row of the model:
//   { name, isLevel, parent (its folder's row, or null), depth, position (among its folder's
//     rows, from 1), state, outcome (the words after its name: pieces for words(), or
//     { error, diagnosis }), level (once converted: see showConverted), element (while
//     shown), height (once measured) }
// and a folder's also { rows (how many are in it), last (its last row at any depth) }.
const listRows = [];
let topRows = 0; // how many rows are not in a folder
const entryOf = new WeakMap(); // element → its row of the model

// A row of the results list in folder (a folder's row, or null), for a file or folder called
// name, or for something dropped that is neither; a folder's rows follow it in the order
// they are added.
function addRow(folder, name, state) {
  const entry = { name, isLevel: false, parent: folder, depth: 0, position: 0, state, outcome: [], height: 0 };
  if (folder) {
    entry.depth = folder.depth + 1;
    entry.position = ++folder.rows;
    const after = folder.last ?? folder;
    listRows.splice(listRows.lastIndexOf(after) + 1, 0, entry);
    // It ends every folder that the rows before it ended.
    for (let up = folder; up && (up.last ?? up) === after; up = up.parent) {
      up.last = entry;
    }
  } else {
    entry.position = ++topRows;
    listRows.push(entry);
  }
  if (state === 'folder') {
    entry.rows = 0;
    entry.last = null;
  }
  resultsArea.hidden = false;
  rowsChanged();
  return entry;
}

function setOutcome(row, state, ...pieces) {
  row.state = state;
  row.outcome = pieces;
  showChange(row);
}

function showFailure(row, error, diagnosis) {
  row.state = 'failed';
  row.outcome = { error, diagnosis };
  showChange(row);
}

// The words of an outcome, in the span they are shown in.
function outcomeWords(span, outcome) {
  if (Array.isArray(outcome)) {
    span.replaceChildren(words(...outcome));
    return;
  }
  const text = document.createElement('span');
  text.className = 'error';
  text.textContent = outcome.error;
  const where = document.createElement('span');
  where.className = 'diagnosis';
  where.textContent = outcome.diagnosis;
  span.replaceChildren(': ', text, where);
}

// The element of a row of the model, as it is now.
function rowElement(entry) {
  const row = document.createElement('li');
  if (entry.isLevel) {
    row.className = 'level';
  }
  if (entry.depth) {
    row.style.setProperty('--depth', entry.depth);
  }
  const title = document.createElement('span');
  title.className = 'name';
  title.append(words({ name: entry.name }));
  const outcome = document.createElement('span');
  outcome.className = 'outcome';
  row.append(title, outcome);
  entryOf.set(row, entry);
  entry.element = row;
  showState(entry);
  return row;
}

// A shown row's element takes its row's state, outcome and actions.
function showState(entry) {
  const row = entry.element;
  row.dataset.state = entry.state;
  outcomeWords(row.querySelector('.outcome'), entry.outcome);
  if (entry.level) {
    addActions(entry);
  } else {
    row.querySelector('.actions')?.remove();
  }
}

function showChange(entry) {
  if (entry.element) {
    showState(entry);
    rowsChanged(); // its height may have changed
  }
}

// The bytes of small converted levels, end to end in buffers of KeptBytesBuffer bytes: one
// ArrayBuffer for each level would cost the page more than its bytes.
const KeptBytesBuffer = 1 << 20;
let keptBytes = new Uint8Array(0);
let keptBytesUsed = 0;

function keep(bytes) {
  if (keptBytesUsed + bytes.length > keptBytes.length) {
    keptBytes = new Uint8Array(Math.max(KeptBytesBuffer, bytes.length));
    keptBytesUsed = 0;
  }
  const kept = keptBytes.subarray(keptBytesUsed, keptBytesUsed + bytes.length);
  kept.set(bytes);
  keptBytesUsed += bytes.length;
  return kept;
}

// A converted level as a Blob: a small level's is made when it is first needed.
function blobOf(level) {
  return level.blob ?? new Blob([level.bytes], { type: 'application/octet-stream' });
}

// A converted row's level: { blob, file, name, layout } or { bytes, name, layout }, with url
// once it is made, and the notes its row shows: zipName, saveError.
function showConverted(row, { before, records, name, layout, blob, bytes }, file) {
  row.level = bytes
    ? { bytes: keep(new Uint8Array(bytes)), name, layout: Layouts[layout] }
    : { blob, file, name, layout: Layouts[layout] };
  setOutcome(row, 'converted', `: ${Layouts[before].name} level, ${records} ${records === 1 ? 'record' : 'records'} → `, { name });
  convertedCount += 1;
  showAll();
}

// Where the focus is, for the rows kept next to it: { row } in the list, 'before' or 'after'
// it, or null.
let focusAt = null;

// The first converted row from index at on, going by step (1 or -1), or null.
function convertedFrom(at, step) {
  for (let index = at; index >= 0 && index < listRows.length; index += step) {
    if (listRows[index].level) {
      return listRows[index];
    }
  }
  return null;
}

// Tab and Shift+Tab go from the focus to the next or the previous converted row, in sight or
// not: that row is shown, and kept while the focus is next to it, even if the page is
// scrolled away. From outside the list they go to its first or its last.
function rowsNearFocus() {
  if (focusAt === 'before') {
    return [convertedFrom(0, 1)];
  }
  if (focusAt === 'after') {
    return [convertedFrom(listRows.length - 1, -1)];
  }
  if (focusAt?.row) {
    const at = listRows.indexOf(focusAt.row);
    return at < 0 ? [] : [convertedFrom(at - 1, -1), focusAt.row, convertedFrom(at + 1, 1)];
  }
  return [];
}

document.addEventListener('focusin', ({ target }) => {
  const element = target.closest?.('#results > li');
  if (element) {
    focusAt = { row: entryOf.get(element) };
  } else {
    focusAt = target.compareDocumentPosition(results) & Node.DOCUMENT_POSITION_FOLLOWING ? 'before' : 'after';
  }
  showRows();
});

// How far past the view rows are shown, so that a scroll of the wheel finds them drawn.
const ShownBeyond = 0.5; // of the window's height
const EstimatedHeight = 56; // px, for a row not yet measured
let rowsUpdate = 0;
let shownRows = [];
let shownWidth = 0;

// Rows were added or changed: they are shown once before the next frame.
function rowsChanged() {
  rowsUpdate ||= requestAnimationFrame(showRows);
}

// Gives the rows in or near the view, and those next to the focus, elements in #results, in
// order, with the space of the rows between them as their margins and the list's padding;
// the elements of rows out of sight are dropped. A row's height is measured once it is shown,
// and the spaces are laid out again when one is not what was thought.
function showRows() {
  cancelAnimationFrame(rowsUpdate);
  rowsUpdate = 0;
  if (resultsArea.hidden) {
    return;
  }
  // Another width wraps rows on other lines: their heights are measured again, and the row at
  // the top of the view is kept there.
  let anchor = null;
  let anchorTop = 0;
  if (results.clientWidth !== shownWidth) {
    shownWidth = results.clientWidth;
    anchor = shownRows.find((entry) => entry.element.getBoundingClientRect().bottom > 0) ?? null;
    anchorTop = anchor?.element.getBoundingClientRect().top;
    for (const entry of listRows) {
      entry.height = 0;
    }
  }
  for (let pass = 0; pass < 3; ++pass) {
    const estimate = shownRows.find((entry) => entry.height)?.height ?? EstimatedHeight;
    const height = (entry) => entry.height || estimate;
    const top = -results.getBoundingClientRect().top - ShownBeyond * innerHeight;
    const bottom = top + (1 + 2 * ShownBeyond) * innerHeight;
    const near = new Set([...rowsNearFocus(), anchor]);
    const shown = [];
    const tops = [];
    let y = 0;
    for (const entry of listRows) {
      if ((y + height(entry) > top && y < bottom) || near.has(entry)) {
        shown.push(entry);
        tops.push(y);
      }
      y += height(entry);
    }
    const keep = new Set(shown);
    for (const entry of shownRows) {
      if (!keep.has(entry)) {
        entry.element.remove();
        entry.element = null;
      }
    }
    let next = results.firstElementChild;
    let end = 0;
    for (const [index, entry] of shown.entries()) {
      if (entry.element === next && next) {
        next = next.nextElementSibling;
      } else {
        results.insertBefore(rowElement(entry), next);
      }
      const row = entry.element;
      row.value = entry.position;
      row.ariaPosInSet = String(entry.position);
      row.ariaSetSize = String(entry.parent ? entry.parent.rows : topRows);
      row.ariaLevel = String(entry.depth + 1);
      if (index === 0) {
        results.style.paddingTop = `${tops[0]}px`;
        row.style.marginTop = '';
      } else {
        row.style.marginTop = tops[index] > end ? `${tops[index] - end}px` : '';
      }
      end = tops[index] + height(entry);
    }
    results.style.paddingBottom = `${y - end}px`;
    shownRows = shown;
    let measured = true;
    for (const entry of shown) {
      const { offsetHeight } = entry.element;
      if (offsetHeight !== entry.height) {
        measured = false;
        entry.height = offsetHeight;
      }
    }
    if (measured) {
      break;
    }
  }
  if (anchor) {
    scrollBy(0, anchor.element.getBoundingClientRect().top - anchorTop); // its scroll shows the rows there
  }
}
addEventListener('scroll', showRows, { passive: true });
addEventListener('resize', rowsChanged);

// The link and the button of a converted level's row, with its notes, unless it has them.
function addActions(entry) {
  const { element: row, level } = entry;
  if (row.querySelector('.actions')) {
    showNotes(entry);
    return;
  }
  const { name } = level;
  const actions = document.createElement('span');
  actions.className = 'actions';
  const link = document.createElement('a');
  link.className = 'download';
  link.href = level.url ?? ''; // its object URL comes on first use: see linkUsed
  link.download = name;
  link.append(words('Download ', { name }));
  link.addEventListener('click', () => sourceReadable(entry));
  actions.append(link);
  if (canPickSaveFile) {
    const saveAs = document.createElement('button');
    saveAs.type = 'button';
    saveAs.className = 'save-as';
    saveAs.textContent = 'Save as…';
    // Named for its level, as the link is: a list of buttons all called "Save as…" says not
    // which file each saves.
    saveAs.setAttribute('aria-label', `Save as… ${name}`);
    saveAs.addEventListener('click', () => saveWithPicker(entry));
    actions.append(saveAs);
  }
  row.append(actions);
  showNotes(entry);
}

// The notes of a converted level's row, as its level has them, in its actions if it is shown.
function showNotes(entry) {
  const actions = entry.element?.querySelector('.actions');
  if (!actions) {
    return;
  }
  const { zipName, saveError } = entry.level;
  for (const [className, pieces] of [['zip-name', zipName && ['In the zip as ', { name: zipName }]], ['save-error', saveError]]) {
    const note = actions.querySelector(`.${className}`);
    if (!pieces) {
      note?.remove();
    } else if (note) {
      note.replaceChildren(words(...pieces));
    } else {
      const shown = document.createElement('span');
      shown.className = className;
      shown.append(words(...pieces));
      actions.append(shown);
    }
  }
  rowsChanged();
}

// A converted level other than a small one is made of slices of its file, which the browser no
// longer reads once the file has changed, grown or gone since it was picked. Then the row says
// so in place of its link, and false is the answer.
async function sourceReadable(row) {
  const { level } = row;
  if (!level) {
    return false; // found changed already
  }
  if (!level.file) {
    return true; // its bytes were copied when it was converted
  }
  try {
    await level.file.slice(0, 1).arrayBuffer();
    return true;
  } catch (error) {
    showFileChanged(row, `${error.name}: ${error.message}`);
    return false;
  }
}

function showFileChanged(row, reason) {
  const { level } = row;
  if (!level) {
    return;
  }
  if (level.url) {
    URL.revokeObjectURL(level.url);
  }
  row.level = null;
  convertedCount -= 1;
  showFailure(row, 'Error: read', `the file changed after it was converted; pick it again (${reason})`);
  showAll();
}

// Each object URL costs the page a round trip to the browser, too many for thousands of
// rows: a level's link gets its URL when it is first focused, pressed or opened, before the
// browser follows it.
function linkUsed(event) {
  const link = event.target.closest?.('a.download');
  const level = link && entryOf.get(link.closest('li')).level;
  if (level && !level.url) {
    level.url = URL.createObjectURL(blobOf(level));
    link.href = level.url;
  }
}
for (const type of ['focusin', 'pointerdown', 'click', 'contextmenu']) {
  results.addEventListener(type, linkUsed, true);
}

function convertedRows() {
  return listRows.filter((entry) => entry.state === 'converted');
}

function showAll() {
  all.hidden = convertedCount < 2;
  saveAll.hidden = !('showDirectoryPicker' in window);
}

// More files of batch, each with its row; a batch starts with its first files, when nothing
// else runs, and its workers are handed the rest as they are found.
function grow(batch, files) {
  if (batch.ended) {
    for (const { row } of files) {
      batch.ended(row);
    }
    return;
  }
  for (const entry of files) {
    entry.index = batch.files.length;
    batch.files.push(entry);
    batch.total += entry.size;
  }
  if (batch === running) {
    handOut(files);
  } else {
    startNext();
  }
}

// No more files of batch are to come.
function listed(batch) {
  batch.listing = false;
  if (batch.ended) {
    return;
  }
  if (batch === running) {
    if (running.firstUnfinished === running.files.length) {
      endBatch();
    }
    return;
  }
  if (!batch.files.length) {
    waiting.splice(waiting.indexOf(batch), 1);
  }
  startNext();
}

// A batch of many files is converted in several workers at once: each read and each Blob
// of a small level is a round trip to the browser, which the workers then wait for together.
const WorkersAtMost = Math.max(1, Math.min(4, navigator.hardwareConcurrency ?? 1));
// What the workers said is shown together at most this often (at once when nothing was shown
// for as long): each time the page is drawn costs it time that grows with the rows, and the
// workers may say hundreds of things a second.
const ShowInterval = 100;

function startNext() {
  if (running || !converter) {
    return;
  }
  // A batch still being listed starts once it has a file for each worker.
  const batch = waiting[0];
  if (!batch || batch.files.length < (batch.listing ? WorkersAtMost : 1)) {
    return;
  }
  waiting.shift();
  running = Object.assign(batch, {
    workers: [],
    finishedBytes: 0,
    doneInFiles: new Map(), // id → bytes done in a file being converted
    byId: new Map(), // id → file handed out
    firstUnfinished: 0, // the index of the first file not converted, which the status names
    heard: [],
    shownAt: -Infinity,
  });
  const started = running;
  working.hidden = false;
  progress.value = 0;
  const count = batch.listing ? WorkersAtMost : Math.min(WorkersAtMost, batch.files.length);
  for (let number = 0; number < count; ++number) {
    const worker = new Worker('convert_worker.js');
    const said = (data) => heard(started, data);
    worker.onmessage = ({ data }) => said(data);
    worker.onerror = (event) => {
      event.preventDefault();
      said({ stopped: event.message || 'its script could not be loaded' });
    };
    worker.onmessageerror = () => said({ stopped: 'a message from it could not be read' });
    worker.postMessage({ module: converter });
    running.workers.push(worker);
  }
  handOut(batch.files);
  showTurn();
}

// Worker number k of count converts the files k, k + count, k + 2 count..., so the list is
// converted from its top down.
function handOut(files) {
  const { workers, byId } = running;
  for (const [number, worker] of workers.entries()) {
    const share = files.filter(({ index }) => index % workers.length === number);
    if (share.length) {
      worker.postMessage({ files: share.map(({ id, file }) => ({ id, file })) });
    }
  }
  for (const entry of files) {
    byId.set(entry.id, entry);
    if (entry.index < workers.length || running.files[entry.index - workers.length].done) {
      setOutcome(entry.row, 'converting', ': converting…');
    }
  }
}

function showTurn() {
  const { files, firstUnfinished } = running;
  say(`Converting ${firstUnfinished + 1} of ${files.length}: `, { name: files[firstUnfinished].file.name }, '…');
}

function showProgress() {
  const { total, finishedBytes, doneInFiles } = running;
  const done = [...doneInFiles.values()].reduce((sum, bytes) => sum + bytes, finishedBytes);
  progress.value = total ? Math.min(1, done / total) : 0;
}

// The worker failed: the file it was on and those not reached get the reason.
function stopped(reason) {
  endBatch((row) => showFailure(row, 'Error: browser', `the converter stopped (${reason})`));
}

// A message of a worker of batch, kept until it is shown.
function heard(batch, data) {
  if (batch !== running) {
    return;
  }
  running.heard.push(data);
  running.showTimer ??= setTimeout(showHeard, Math.max(0, running.shownAt + ShowInterval - performance.now()));
}

function showHeard() {
  const batch = running;
  const messages = batch.heard;
  running.heard = [];
  running.showTimer = null;
  const start = performance.now();
  running.shownAt = start;
  for (const [index, data] of messages.entries()) {
    if (performance.now() - start > TaskBudget) {
      // The rest, in a task of its own.
      running.heard.unshift(...messages.slice(index));
      running.showTimer = setTimeout(showHeard);
      break;
    }
    showMessage(data);
    if (running !== batch) {
      return; // it ended
    }
  }
  showProgress();
}

function showMessage(data) {
  if (data.stopped) {
    stopped(data.stopped);
    return;
  }
  if (data.outcome === undefined) {
    running.doneInFiles.set(data.id, data.done);
    return;
  }
  const current = running.byId.get(data.id);
  const { outcome } = data;
  if (outcome.error) {
    showFailure(current.row, outcome.error, outcome.diagnosis);
  } else {
    showConverted(current.row, outcome, current.file);
    // Only the last is kept: a batch may have thousands.
    performance.clearMeasures('pick to link');
    performance.measure('pick to link', { start: running.picked });
  }
  current.done = true;
  current.file = null; // held by the row's level when it is still needed
  running.doneInFiles.delete(data.id);
  running.finishedBytes += current.size;
  const { files, workers } = running;
  const next = files[current.index + workers.length];
  if (next) {
    setOutcome(next.row, 'converting', ': converting…');
  }
  while (files[running.firstUnfinished]?.done) {
    running.firstUnfinished += 1;
  }
  if (running.firstUnfinished < files.length) {
    showTurn();
  } else if (!running.listing) {
    endBatch(); // in the task that shows the last file's outcome
  }
}

// Ends the running batch and its workers, and with them the module's memory; rows not
// reached get unreached's outcome.
function endBatch(unreached) {
  const { workers, files, showTimer } = running;
  clearTimeout(showTimer);
  for (const worker of workers) {
    worker.terminate();
  }
  for (const { done, row } of files) {
    if (!done) {
      unreached(row);
    }
  }
  running.ended = unreached; // for the files of a batch still being listed
  running = null;
  if (waiting.length) {
    startNext();
    return;
  }
  // Focus on Cancel would fall to the page's body as it is hidden: it goes to the results.
  if (working.contains(document.activeElement)) {
    resultsHeading.focus();
  }
  working.hidden = true;
  const count = (state) => listRows.filter((entry) => entry.state === state).length;
  const failed = count('failed');
  say(`${count('converted')} converted` + (failed ? `, ${failed} failed` : '') +
    (count('cancelled') ? `, ${count('cancelled')} cancelled` : '') + '. Choose more levels, or drop them.');
}

cancel.addEventListener('click', () => {
  if (!running) {
    return;
  }
  const cancelled = (row) => setOutcome(row, 'cancelled', ': cancelled');
  for (const batch of waiting.splice(0)) {
    batch.ended = cancelled;
    for (const { row } of batch.files) {
      cancelled(row);
    }
  }
  // Before the batch ends, which would move focus off Cancel to the results: after a cancel
  // the next step is another pick.
  input.focus();
  endBatch(cancelled);
});

// Lets the page draw and answer input once the task running has taken this long, so that
// thousands of rows are added in many short tasks.
const TaskBudget = 16;
let taskStart = performance.now();

async function pace() {
  if (performance.now() - taskStart > TaskBudget) {
    await new Promise((done) => setTimeout(done));
    taskStart = performance.now();
  }
}

// A row in folder (or in none: null) for a file called name that is to be converted.
function levelRow(folder, name) {
  const row = addRow(folder, name, 'waiting');
  row.isLevel = true;
  return row;
}

// A file to convert, with its row. Its size is taken now, one file at a time since each costs
// a round trip to the browser: a file changed after it was picked then fails to read.
function toConvert(file, row) {
  return { id: nextId++, file, row, size: file.size };
}

// Files picked, each with a new row in folder (null: none), handed to found a few at a time so that the
// first are converted while the rest are listed.
async function filesWithRows(folder, files, found) {
  let some = [];
  for (const file of files) {
    if (performance.now() - taskStart > TaskBudget) {
      found(some);
      some = [];
      await pace();
    }
    some.push(toConvert(file, levelRow(folder, file.name)));
  }
  found(some);
}

// The entries of a dropped folder, its files converted under its row, its folders within.
// Every entry's row is added in order first, and the files are read as File objects after.
async function folderFiles(parent, folder) {
  const row = addRow(parent, folder.name, 'folder');
  const reader = folder.createReader();
  const inside = [];
  for (;;) {
    const some = await new Promise((done, failed) => reader.readEntries(done, failed)).catch((error) => {
      showFailure(row, 'Error: read', `the folder cannot be read (${error.name}: ${error.message})`);
      return [];
    });
    if (!some.length) {
      break;
    }
    inside.push(...some);
  }
  inside.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const files = [];
  for (const entry of inside) {
    await pace();
    files.push(entryFiles(row, entry, null));
  }
  if (!inside.length) {
    setOutcome(row, 'folder', ': an empty folder');
  }
  return (await Promise.all(files)).flat();
}

// A dropped file as a File. The browser's answers that have arrived are all handled in one
// task, each costing a round trip, so only a few files are asked for at once, and each only
// once the page may draw.
const FileRequestsAtOnce = 16;
let fileRequests = 0;
const fileRequestsWaiting = [];

async function fileOf(entry) {
  while (fileRequests >= FileRequestsAtOnce) {
    await new Promise((done) => fileRequestsWaiting.push(done));
  }
  fileRequests += 1;
  try {
    await pace();
    return await new Promise((done, failed) => entry.file(done, failed));
  } finally {
    fileRequests -= 1;
    fileRequestsWaiting.shift()?.();
  }
}

// The files found in something dropped, each with its row, added to folder (null: none)
// before the first wait.
async function entryFiles(folder, entry, file) {
  if (entry?.isDirectory) {
    return folderFiles(folder, entry);
  }
  if (entry?.isFile) {
    const row = levelRow(folder, entry.name);
    try {
      return [toConvert(await fileOf(entry), row)];
    } catch (error) {
      showFailure(row, 'Error: read', `the browser cannot read the file (${error.name}: ${error.message})`);
      return [];
    }
  }
  if (file) {
    return [toConvert(file, levelRow(folder, file.name))];
  }
  const row = addRow(folder, entry?.name ?? 'Something dropped', 'skipped');
  setOutcome(row, 'skipped', ': neither a file nor a folder, skipped');
  return [];
}

// A batch for what was picked or dropped, listed by list after those before: list hands the
// files it finds to its argument, or gives them at its end.
function addBatch(list) {
  listing = listing.then(async () => {
    const batch = { picked: performance.now(), files: [], total: 0, listing: true };
    waiting.push(batch);
    grow(batch, await list((files) => grow(batch, files)) ?? []);
    listed(batch);
  });
}

input.addEventListener('change', () => {
  const files = [...input.files];
  // Emptied, so that the same file picked again is a change too; the results list says
  // which files were converted.
  input.value = '';
  alert.textContent = '';
  addBatch((found) => filesWithRows(null, files, found));
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) {
    dropZone.classList.remove('dragging');
  }
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  if (!converter) {
    return;
  }
  alert.textContent = '';
  // The items can be read only while the drop is handled, so each is taken at once.
  const dropped = [...event.dataTransfer.items]
    .filter((item) => item.kind === 'file')
    .map((item) => ({ entry: item.webkitGetAsEntry?.() ?? null, file: item.getAsFile() }));
  if (!dropped.length) {
    const row = addRow(null, 'The dropped text', 'skipped');
    setOutcome(row, 'skipped', ': not a file, skipped');
    return;
  }
  addBatch(async () => {
    const files = [];
    for (const { entry, file } of dropped) {
      files.push(...await entryFiles(null, entry, file));
    }
    return files;
  });
});

const NameBytes = 255; // the longest file name most file systems hold, in bytes of UTF-8
const utf8 = new TextEncoder();

// The stem shortened, a whole character at a time, for the name stem + extension to fit.
function fitted(stem, extension) {
  const characters = [...stem];
  while (characters.length && utf8.encode(characters.join('') + extension).length > NameBytes) {
    characters.pop();
  }
  return characters.join('') + extension;
}

// The proposed names, made distinct as a file manager names copies: "meadow.leb",
// "meadow (2).leb", ... Names that differ only in case are the same on some systems.
function distinctNames(names) {
  const taken = new Set();
  return names.map((name) => {
    const dot = name.lastIndexOf('.');
    const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
    let candidate = fitted(stem, extension);
    for (let copy = 2; taken.has(candidate.toLowerCase()); ++copy) {
      candidate = fitted(stem, ` (${copy})${extension}`);
    }
    taken.add(candidate.toLowerCase());
    return candidate;
  });
}

// A name as one file in every unzipper: a slash or backslash would make folders and a
// control character is refused or garbled, so each becomes "_"; "." and ".." are folders.
function plainFileName(name) {
  const plain = name.replace(/[/\\\x00-\x1f\x7f]/g, '_');
  return /^\.*$/.test(plain) ? `${plain}_` : plain;
}

// The converted levels with their rows and distinct names.
function levelsToSave() {
  const rows = convertedRows();
  const levels = rows.map((row) => row.level);
  const names = distinctNames(levels.map(({ name }) => name));
  return levels.map((level, index) => ({ name: names[index], level, row: rows[index] }));
}

// The converted levels with their rows and the names of their entries in a zip; a row whose
// level has another name there says it.
function levelsToZip() {
  const rows = convertedRows();
  const levels = rows.map((row) => row.level);
  const names = distinctNames(levels.map(({ name }) => plainFileName(name)));
  return levels.map((level, index) => {
    const { blob, bytes, name } = level;
    const row = rows[index];
    level.zipName = names[index] === name ? null : names[index];
    showNotes(row);
    return { name: names[index], blob, bytes, row };
  });
}

// The files of rows, as a list in words: "a.lev", "a.lev and b.lev", "a.lev, b.lev and c.lev".
function fileList(rows) {
  const names = rows.map((row) => ({ name: row.name }));
  return names.flatMap((name, index) => [index === 0 ? '' : index === names.length - 1 ? ' and ' : ', ', name]);
}

// The zip is made in a worker that reads each level once, with its progress shown and a
// Cancel; a level whose file changed is left out and said in its row and in the status.
downloadAll.addEventListener('click', () => {
  if (zipper) {
    return;
  }
  const levels = levelsToZip();
  const left = new Map(); // row → why its level could not be read
  say(`Making a zip of ${levels.length} levels…`);
  alert.textContent = '';
  zipProgress.value = 0;
  zipping.hidden = false;
  zipper = new Worker('zip_worker.js', { type: 'module' });
  const finish = (...pieces) => {
    zipper.terminate();
    zipper = null;
    if (zipping.contains(document.activeElement)) {
      downloadAll.focus();
    }
    zipping.hidden = true;
    const changed = left.size
      ? [' Left out: ', ...fileList([...left.keys()]), left.size === 1
          ? ', which changed after it was converted; pick it again.'
          : ', which changed after they were converted; pick them again.']
      : [];
    for (const [row, reason] of left) {
      showFileChanged(row, reason);
    }
    say(...pieces, ...changed);
  };
  zipper.onmessage = ({ data }) => {
    if (data.total !== undefined) {
      zipProgress.value = data.total ? data.done / data.total : 0;
    } else if (data.left !== undefined) {
      left.set(levels[data.left].row, data.error);
    } else if (data.failure) {
      finish(`No zip was made: ${data.failure}.`);
    } else if (!data.zip) {
      finish('No zip was made.');
    } else {
      if (zipUrl) {
        URL.revokeObjectURL(zipUrl);
      }
      zipUrl = URL.createObjectURL(data.zip);
      const link = document.createElement('a');
      link.href = zipUrl;
      link.download = 'levels.zip';
      link.click();
      const count = levels.length - left.size;
      finish(`The zip of ${count} ${count === 1 ? 'level' : 'levels'} is downloading as levels.zip.`);
    }
  };
  zipper.onerror = (event) => {
    event.preventDefault();
    finish(`No zip was made: the zip's worker stopped (${event.message}).`);
  };
  zipper.postMessage({ levels: levels.map(({ name, blob, bytes }) => (bytes ? { name, bytes } : { name, blob })) });
});

cancelZip.addEventListener('click', () => {
  zipper.terminate();
  zipper = null;
  zipping.hidden = true;
  say('The zip was cancelled.');
  downloadAll.focus();
});

// The browser's own save dialog, proposing the name and the type of the layout now held.
async function saveWithPicker(row) {
  if (!await sourceReadable(row)) {
    return;
  }
  const { level } = row;
  const { name, layout } = level;
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name, types: [layout.type] });
  } catch {
    return; // cancelled
  }
  let writable;
  try {
    writable = await handle.createWritable();
    await writable.write(blobOf(level));
    await writable.close();
  } catch (error) {
    await writable?.abort().catch(() => {});
    if (await sourceReadable(row)) {
      alert.textContent = `Error: write (${name}: ${error.message})`;
    }
  }
}

// Writes blob as a new file called name in folder: null, or why it could not. A failure
// leaves no file of that name behind, the name having been free.
async function saveInFolder(folder, name, blob) {
  let handle;
  let writable;
  try {
    handle = await folder.getFileHandle(name, { create: true });
    writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
    return null;
  } catch (error) {
    await writable?.abort().catch(() => {});
    if (handle) {
      await folder.removeEntry(name).catch(() => {});
    }
    return `${error.name}: ${error.message}`;
  }
}

function showSaveFailure(row, ...pieces) {
  row.level.saveError = pieces;
  showNotes(row);
}

// Every converted level into a folder chosen in the browser's dialog, none over a file there.
// A level that cannot be saved is said in its row, and the others are saved.
saveAll.addEventListener('click', async () => {
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch {
    return; // cancelled
  }
  const levels = levelsToSave();
  const present = new Set();
  for await (const name of folder.keys()) {
    present.add(name.toLowerCase());
  }
  const names = distinctNames([...present, ...levels.map(({ name }) => name)]).slice(present.size);
  let saved = 0;
  for (const [index, { level, row }] of levels.entries()) {
    if (!await sourceReadable(row)) {
      continue;
    }
    const failure = await saveInFolder(folder, names[index], blobOf(level));
    if (!failure) {
      saved += 1;
    } else if (await sourceReadable(row)) {
      showSaveFailure(row, 'Not saved in the folder as ', { name: names[index] }, ` (${failure})`);
    }
  }
  say(saved === levels.length ? `${saved} levels saved in the folder ` : `${saved} of ${levels.length} levels saved in the folder `,
    { name: folder.name }, saved === levels.length ? '.' : '; the rows of the others say why.');
});

// Levels opened with the installed page, from the system's "Open with", are converted as a
// pick is.
async function launchedFiles(handles) {
  const files = [];
  for (const handle of handles) {
    await pace();
    const row = levelRow(null, handle.name);
    try {
      files.push(toConvert(await handle.getFile(), row));
    } catch (error) {
      showFailure(row, 'Error: read', `the browser cannot read the file (${error.name}: ${error.message})`);
    }
  }
  return files;
}
window.launchQueue?.setConsumer(({ files }) => addBatch(() => launchedFiles(files)));

try {
  converter = await WebAssembly.compile(await (await fetch('tovrik.wasm')).arrayBuffer());
  input.disabled = false;
  say('Choose levels, or drop them.');
  performance.mark('ready');
  startNext();
} catch {
  alert.textContent = 'The converter could not be loaded.';
  status.textContent = '';
}

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
