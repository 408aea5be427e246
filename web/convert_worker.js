// The page's converter, in a worker so that the page stays responsive: each picked file is
// read a window at a time while the level code walks its records, and the converted level is
// a Blob of slices of the file and the new magic bytes, so no level is ever copied or held.
// The page starts one worker for each batch and ends it afterwards, and with it the module's
// memory.
'use strict';

// A level's length is a signed 32-bit count: a file of 2 GiB or more cannot be a level.
const LargestLevelSize = 2 ** 31 - 1;
// The share done is told to the page at most this often.
const ProgressInterval = 100;
// Each read is a round trip to the browser that takes longer than converting a small level,
// so the next few small files are read whole, all at once, while one is converted: the
// module's first read of a file of up to 4 MiB asks for all of it (page_glue.cpp).
const SmallFile = 256 << 10;
const ReadAheadFiles = 32;
// Each slice of a file in a converted level is a round trip to the browser too: a small file's
// short pieces are copied from its bytes instead. Its longest piece stays a slice, so that the
// level still reads from the file, and fails to once the file has changed.
const CopiedPieceAtMost = 4096;
// A level of at most this many bytes, read whole, is answered as its bytes rather than as a
// Blob: the page keeps thousands of them in a few buffers, where each Blob and the File it
// slices would cost the page about as many bytes as the level, and such a level no longer
// depends on its file.
const CopiedLevelAtMost = 4096;

let exports = null;
let reading = null; // the file being read: { file, reader, error, id, told, window, aheads, end }

function heap() {
  return new Uint8Array(exports.memory.buffer);
}

function cString(pointer) {
  const bytes = heap();
  return new TextDecoder().decode(bytes.subarray(pointer, bytes.indexOf(0, pointer)));
}

// Tells the page how far the walk has come, at most every ProgressInterval.
function tellProgress(done) {
  const now = performance.now();
  if (now - reading.told >= ProgressInterval) {
    reading.told = now;
    postMessage({ id: reading.id, done });
  }
}

function shortRead(got, length, offset) {
  return new DOMException(`the file has ${got} of the ${length} bytes asked for at offset ${offset}`, 'NotReadableError');
}

// The module's tovrik_read where the browser can suspend a WebAssembly call on a promise. The
// module asks for chunks of at most 4 MiB, but each read from the browser costs its own round
// trip, so once the walk goes from one chunk into the next (many small records) the file is
// read in windows of ReadWindow bytes, the next ones while the walk goes through this one; a
// walk that jumps over large records reads only what it asks for where it lands.
async function readAhead(offset, pointer, length) {
  try {
    let { window } = reading;
    if (!window || offset < window.offset || offset + length > window.offset + window.bytes.length) {
      window = await readWindow(offset, length);
    }
    const at = offset - window.offset;
    heap().set(window.bytes.subarray(at, at + length), pointer >>> 0);
    reading.end = offset + length;
  } catch (error) {
    reading.error = error;
    return 0;
  }
  tellProgress(offset + length);
  return 1;
}

// A stream of the file gives its bytes some 64 KiB at a time, and one stream reads a level
// of element-less records more slowly than one arrayBuffer() of it; two streams at once, two
// windows of 8 MiB read ahead, read it in two thirds of that time (16 MiB windows, one read
// ahead, took 1.25 times as long as arrayBuffer()).
const ReadWindow = 8 << 20;
const WindowsAhead = 2;
// The buffers of ReadWindow bytes that windows are read into, free for the next one: a new
// buffer for each window would be freed only at the next collection, so a long walk's
// memory would grow with the level.
const freeBuffers = [];

// The length bytes of the file from offset on, read into a free buffer.
async function readInto(offset, length) {
  const piece = reading.file.slice(offset, offset + length);
  const reader = piece.stream().getReader({ mode: 'byob' });
  let buffer = freeBuffers.pop() ?? new ArrayBuffer(ReadWindow);
  let filled = 0;
  while (filled < length) {
    let read;
    try {
      read = await reader.read(new Uint8Array(buffer, filled, length - filled));
    } catch (error) {
      // A stream says only "network error"; reading the piece directly gives the reason.
      await piece.slice(0, 1).arrayBuffer();
      throw error;
    }
    const { done, value } = read;
    if (done) {
      throw shortRead(filled, length, offset);
    }
    buffer = value.buffer;
    filled += value.byteLength;
  }
  return { bytes: new Uint8Array(buffer, 0, length), pooled: true };
}

// Makes the window from offset on, of at least length bytes, the one at hand, and, if the walk
// goes on in order, reads the next WindowsAhead windows ahead of it.
async function readWindow(offset, length) {
  const { file } = reading;
  const sequential = offset === reading.end;
  const matching = reading.aheads[0]?.offset === offset && reading.aheads[0].length >= length;
  const read = matching
    ? reading.aheads.shift()
    : { offset, length: sequential ? Math.min(ReadWindow, file.size - offset) : length };
  if (!matching) {
    reading.aheads = [];
  }
  read.bytes ??= readInto(offset, read.length);
  const { bytes, pooled } = await read.bytes;
  if (reading.window?.pooled) {
    freeBuffers.push(reading.window.bytes.buffer);
  }
  reading.window = { offset, bytes, pooled };
  const last = reading.aheads.at(-1) ?? read;
  let next = last.offset + last.length;
  while (sequential && reading.aheads.length < WindowsAhead && next < file.size) {
    const nextLength = Math.min(ReadWindow, file.size - next);
    const ahead = { offset: next, length: nextLength, bytes: readInto(next, nextLength) };
    ahead.bytes.catch(() => {}); // a failure is reported when that window is asked for
    reading.aheads.push(ahead);
    next += nextLength;
  }
  return reading.window;
}

// The module's tovrik_read elsewhere: the window read synchronously.
function readNow(offset, pointer, length) {
  try {
    const bytes = new Uint8Array(reading.reader.readAsArrayBuffer(reading.file.slice(offset, offset + length)));
    if (bytes.length !== length) {
      throw shortRead(bytes.length, length, offset);
    }
    heap().set(bytes, pointer >>> 0);
  } catch (error) {
    reading.error = error;
    return 0;
  }
  tellProgress(offset + length);
  return 1;
}

const suspending = 'Suspending' in WebAssembly;
let describe = null;

// The name tovrik proposes for the converted file.
function proposedName(name, layout) {
  const bytes = new TextEncoder().encode(name);
  const pointer = exports.malloc(bytes.length + 1) >>> 0;
  try {
    heap().set(bytes, pointer);
    heap()[pointer + bytes.length] = 0;
    exports.tovrik_suggest_name(pointer, layout);
    return cString(pointer);
  } finally {
    exports.free(pointer);
  }
}

// What became of one file: { layout, records, name, blob } or { layout, records, name, bytes }
// (an ArrayBuffer) for a level, { error, diagnosis } otherwise. Layouts are 0 External, 1 Internal.
// firstRead, when given, is the file's bytes being read.
async function convert(id, file, firstRead) {
  if (file.size > LargestLevelSize) {
    return { error: 'Error: size', diagnosis: `the file is ${file.size} bytes long; a level is below 2 GiB` };
  }
  const ahead = firstRead
    ? { offset: 0, length: file.size, bytes: firstRead.then((whole) => ({ bytes: new Uint8Array(whole), pooled: false })) }
    : null;
  reading = { file, reader: suspending ? null : new FileReaderSync(), error: null, id, told: performance.now(), window: null, aheads: ahead ? [ahead] : [], end: -1 };
  const outcome = await describe(file.size);
  if (outcome === 2) {
    const { name, message } = reading.error;
    return { error: 'Error: read', diagnosis: `the browser cannot read the file (${name}: ${message})` };
  }
  if (outcome === 1) {
    return { error: cString(exports.tovrik_error()), diagnosis: cString(exports.tovrik_diagnosis()) };
  }
  const plan = new Float64Array(exports.memory.buffer, exports.tovrik_plan() >>> 0, 15).slice();
  const magic = heap().slice(exports.tovrik_magic() >>> 0, (exports.tovrik_magic() >>> 0) + 5);
  const [layout, before, records] = plan;
  const pieces = [3, 6, 9, 12]
    .map((at) => ({ from: plan[at], length: plan[at + 1], to: plan[at + 2] }))
    .sort((a, b) => a.to - b.to);
  const bytes = firstRead ? new Uint8Array(await firstRead) : null;
  const proposed = proposedName(file.name, layout);
  if (bytes && file.size <= CopiedLevelAtMost) {
    const level = new Uint8Array(magic.length + pieces.reduce((sum, { length }) => sum + length, 0));
    level.set(magic);
    let at = magic.length;
    for (const { from, length } of pieces) {
      level.set(bytes.subarray(from, from + length), at);
      at += length;
    }
    return { before, records, name: proposed, layout, bytes: level.buffer };
  }
  const longest = pieces.reduce((best, piece) => (piece.length > best.length ? piece : best));
  const parts = [magic, ...pieces.map((piece) => {
    const { from, length } = piece;
    return bytes && piece !== longest && length <= CopiedPieceAtMost
      ? bytes.subarray(from, from + length)
      : file.slice(from, from + length);
  })];
  const blob = new Blob(parts, { type: 'application/octet-stream' });
  return { before, records, name: proposed, layout, blob };
}

// The page sends { module }, then { files: [{ id, file }] } as it finds them, and ends the
// worker once it has heard of each. The worker converts the files in turn, telling the page
// of each as it ends, or { stopped: reason } when the converter cannot go on.
const handedOut = []; // the files, in the order the page sent them
let moreHandedOut = null; // wakes the conversions waiting for files

onmessage = ({ data }) => {
  if (data.module) {
    convertAll(data.module).catch((error) => postMessage({ stopped: `${error.name}: ${error.message}` }));
  }
  handedOut.push(...data.files ?? []);
  moreHandedOut?.();
};

async function convertAll(module) {
  const imports = {
    env: {
      emscripten_notify_memory_growth() {},
      tovrik_read: suspending ? new WebAssembly.Suspending(readAhead) : readNow,
    },
    // Reached only when the module aborts; the call that aborted ends with this error.
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the converter stopped (${code})`);
      },
    },
  };
  const instance = await WebAssembly.instantiate(module, imports);
  exports = instance.exports;
  exports._initialize();
  describe = suspending ? WebAssembly.promising(exports.tovrik_describe) : exports.tovrik_describe;
  const firstReads = new Map(); // index in handedOut → its bytes being read
  for (let index = 0; ; ++index) {
    while (index === handedOut.length) {
      await new Promise((done) => { moreHandedOut = done; });
    }
    const { id, file } = handedOut[index];
    for (let next = index; suspending && next < Math.min(index + ReadAheadFiles, handedOut.length); ++next) {
      const small = handedOut[next].file;
      if (!firstReads.has(next) && small.size <= SmallFile) {
        const bytes = small.arrayBuffer();
        bytes.catch(() => {}); // a failure is reported when the file's turn comes
        firstReads.set(next, bytes);
      }
    }
    const firstRead = firstReads.get(index);
    firstReads.delete(index);
    handedOut[index] = null; // its file is not held once it is converted
    let outcome;
    try {
      outcome = await convert(id, file, firstRead);
    } catch (error) {
      outcome = { error: 'Error: browser', diagnosis: `the browser failed while converting (${error.name}: ${error.message})` };
    }
    postMessage({ id, outcome }, outcome.bytes ? [outcome.bytes] : []);
  }
}
