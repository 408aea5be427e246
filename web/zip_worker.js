// "Download all": the converted levels as one zip of stored entries. Each level is read once,
// a chunk at a time, for the CRC-32 its header needs; the zip is then a Blob whose parts are
// runs of bytes made here (headers, and small levels copied in) and the larger levels' own
// Blobs, so it holds no copy of them, and the worker holds a few chunks whatever the sizes.
//
// The layout: for each entry a local header (its CRC-32 and sizes, known before it is placed,
// so no data descriptor follows) and its bytes; then the central directory, a header for each
// entry with the offset of its local header; then the end record. ZIP64 records are added
// only where a value does not fit its field: a local header at 4 GiB or beyond, a central
// directory there, or more than 65,534 entries. A level is under 2 GiB, so its sizes always
// fit in 32 bits.

const ChunkSize = 1 << 20;
// A Blob made of very many parts takes the browser longer than reading them (seconds for
// 10,000 parts, minutes for 140,000), so headers and levels up to SmallLevel bytes go into
// runs of RunSize bytes, each a part of its own.
const RunSize = 1 << 20;
const SmallLevel = 64 << 10;
// The share done is told to the page at most this often.
const ProgressInterval = 100;
const Max16 = 0xffff;
const Max32 = 0xffffffff;
// Version 2.0 reads stored entries; 4.5 is the first with ZIP64.
const Version = 20;
const Zip64Version = 45;
// Bit 11: the names are UTF-8.
const Utf8Names = 0x0800;
// Made on Unix, each entry a plain file readable by all (-rw-r--r--): an unzipper takes the
// names of a zip made on MS-DOS to be in its code page, with "\\" between folders.
const MadeOnUnix = 3 << 8;
const PlainFile = (0o100644 << 16) >>> 0;

// CRC-32 (the polynomial 0xEDB88320) eight bytes at a time: table k gives the CRC of a byte
// followed by k zero bytes.
const crcTables = (() => {
  const tables = Array.from({ length: 8 }, () => new Int32Array(256));
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let bit = 0; bit < 8; ++bit) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    tables[0][n] = c;
  }
  for (let k = 1; k < 8; ++k) {
    for (let n = 0; n < 256; ++n) {
      const previous = tables[k - 1][n];
      tables[k][n] = (previous >>> 8) ^ tables[0][previous & 0xff];
    }
  }
  return tables;
})();

// The running CRC (inverted, as it is kept between chunks) after bytes.
function crc32(crc, bytes) {
  const [t0, t1, t2, t3, t4, t5, t6, t7] = crcTables;
  const length = bytes.length;
  let c = crc;
  let at = 0;
  for (; at + 8 <= length; at += 8) {
    c ^= bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24);
    c = t7[c & 0xff] ^ t6[(c >>> 8) & 0xff] ^ t5[(c >>> 16) & 0xff] ^ t4[c >>> 24] ^
      t3[bytes[at + 4]] ^ t2[bytes[at + 5]] ^ t1[bytes[at + 6]] ^ t0[bytes[at + 7]];
  }
  for (; at < length; ++at) {
    c = t0[(c ^ bytes[at]) & 0xff] ^ (c >>> 8);
  }
  return c;
}

// The CRC-32 of blob, read a chunk at a time, each read awaited so that the chunks read are
// freed as it goes; chunk(bytes, at) for each. (A Blob's stream would read into one buffer,
// but a worker's reads of its streams stall after about 8,192 of them until a garbage
// collection, which an idle worker waiting on the read never has.) A level whose file changed
// after it was converted fails to read, or reads short.
async function checksum(blob, chunk) {
  let crc = -1;
  for (let at = 0; at < blob.size; at += ChunkSize) {
    const length = Math.min(ChunkSize, blob.size - at);
    const bytes = new Uint8Array(await blob.slice(at, at + length).arrayBuffer());
    if (bytes.length !== length) {
      throw new DOMException(`the level has ${bytes.length} of the ${length} bytes asked for at offset ${at}`, 'NotReadableError');
    }
    crc = crc32(crc, bytes);
    chunk(bytes, at);
  }
  return (crc ^ -1) >>> 0;
}

// The date and time fields of a zip (MS-DOS's, in local time, to two seconds).
function dosStamp(date) {
  const year = Math.max(date.getFullYear(), 1980);
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// A record of length bytes filled by fill(field), field(width, value) writing the next
// little-endian field of 2, 4 or 8 bytes, or a Uint8Array when width is 'bytes'.
function record(length, fill) {
  const bytes = new Uint8Array(length);
  const view = new DataView(bytes.buffer);
  let at = 0;
  fill((width, value) => {
    if (width === 2) {
      view.setUint16(at, value, true);
    } else if (width === 4) {
      view.setUint32(at, value, true);
    } else if (width === 8) {
      view.setBigUint64(at, BigInt(value), true);
    } else {
      bytes.set(value, at);
      width = value.length;
    }
    at += width;
  });
  return bytes;
}

function localHeader({ name, crc, size }, stamp) {
  return record(30 + name.length, (field) => {
    field(4, 0x04034b50);
    field(2, Version);
    field(2, Utf8Names);
    field(2, 0); // stored
    field(2, stamp.time);
    field(2, stamp.date);
    field(4, crc);
    field(4, size); // compressed
    field(4, size);
    field(2, name.length);
    field(2, 0); // no extra field
    field('bytes', name);
  });
}

// An entry's header in the central directory; an offset that does not fit moves to a ZIP64
// extra field, the field itself holding all ones.
function centralHeader({ name, crc, size, offset }, stamp) {
  const zip64 = offset >= Max32;
  const extra = zip64 ? 12 : 0;
  return record(46 + name.length + extra, (field) => {
    field(4, 0x02014b50);
    field(2, MadeOnUnix | (zip64 ? Zip64Version : Version));
    field(2, zip64 ? Zip64Version : Version);
    field(2, Utf8Names);
    field(2, 0);
    field(2, stamp.time);
    field(2, stamp.date);
    field(4, crc);
    field(4, size);
    field(4, size);
    field(2, name.length);
    field(2, extra);
    field(2, 0); // no comment
    field(2, 0); // disk
    field(2, 0); // internal attributes
    field(4, PlainFile); // external attributes
    field(4, zip64 ? Max32 : offset);
    field('bytes', name);
    if (zip64) {
      field(2, 0x0001);
      field(2, 8);
      field(8, offset);
    }
  });
}

// What follows the central directory of count entries, size bytes long at offset.
function endRecords(count, size, offset) {
  const records = [];
  if (count >= Max16 || size >= Max32 || offset >= Max32) {
    const zip64End = offset + size;
    records.push(record(56, (field) => {
      field(4, 0x06064b50);
      field(8, 44); // the size of the rest of this record
      field(2, Zip64Version);
      field(2, Zip64Version);
      field(4, 0);
      field(4, 0);
      field(8, count);
      field(8, count);
      field(8, size);
      field(8, offset);
    }), record(20, (field) => {
      field(4, 0x07064b50);
      field(4, 0);
      field(8, zip64End);
      field(4, 1); // disks
    }));
  }
  records.push(record(22, (field) => {
    field(4, 0x06054b50);
    field(2, 0);
    field(2, 0);
    field(2, Math.min(count, Max16));
    field(2, Math.min(count, Max16));
    field(4, Math.min(size, Max32));
    field(4, Math.min(offset, Max32));
    field(2, 0); // no comment
  }));
  return records;
}

// The zip's parts: runs of bytes, each made a Blob when full (its bytes then held by the
// browser), and whole Blobs. No piece of bytes added is longer than a run.
class ZipParts {
  parts = [];
  run = new Uint8Array(RunSize);
  used = 0;

  addBytes(bytes) {
    if (this.used + bytes.length > RunSize) {
      this.endRun();
    }
    this.run.set(bytes, this.used);
    this.used += bytes.length;
  }

  addBlob(blob) {
    this.endRun();
    this.parts.push(blob);
  }

  endRun() {
    if (this.used) {
      this.parts.push(new Blob([this.run.subarray(0, this.used)]));
      this.used = 0;
    }
  }

  zip() {
    this.endRun();
    return new Blob(this.parts, { type: 'application/zip' });
  }
}

// { levels: [{ name, blob } or { name, bytes }] } gives { done, total } (bytes read) as it goes, { left, error }
// for each level that cannot be read (its index, and the browser's reason), which the zip
// leaves out, and at the end { zip } (a Blob, or null when no level could be read), or
// { failure } when the zip could not be made.
onmessage = async ({ data: { levels } }) => {
  try {
    postMessage({ zip: await zipOf(levels) });
  } catch (error) {
    postMessage({ failure: `${error.name}: ${error.message}` });
  }
};

async function zipOf(levels) {
  const encoder = new TextEncoder();
  const stamp = dosStamp(new Date());
  const sizeOf = ({ blob, bytes }) => bytes?.length ?? blob.size;
  const total = levels.reduce((sum, level) => sum + sizeOf(level), 0);
  let done = 0;
  let toldAt = performance.now();
  const told = (bytes) => {
    done += bytes;
    if (performance.now() - toldAt >= ProgressInterval) {
      toldAt = performance.now();
      postMessage({ done, total });
    }
  };
  const parts = new ZipParts();
  const entries = [];
  const small = new Uint8Array(SmallLevel);
  let offset = 0;
  for (const [index, level] of levels.entries()) {
    const { name, blob, bytes } = level;
    const size = sizeOf(level);
    const start = done;
    const copied = size <= SmallLevel;
    let crc;
    if (bytes) {
      crc = (crc32(-1, bytes) ^ -1) >>> 0;
      small.set(bytes);
      told(size);
    } else {
      try {
        crc = await checksum(blob, (chunk, at) => {
          if (copied) {
            small.set(chunk, at);
          }
          told(chunk.length);
        });
      } catch (error) {
        done = start + size;
        postMessage({ left: index, error: `${error.name}: ${error.message}` });
        continue;
      }
    }
    const entry = { name: encoder.encode(name), crc, size, offset };
    const header = localHeader(entry, stamp);
    parts.addBytes(header);
    if (copied) {
      parts.addBytes(small.subarray(0, size));
    } else {
      parts.addBlob(blob);
    }
    entries.push(entry);
    offset += header.length + size;
  }
  if (!entries.length) {
    return null;
  }
  let directorySize = 0;
  for (const entry of entries) {
    const header = centralHeader(entry, stamp);
    parts.addBytes(header);
    directorySize += header.length;
  }
  for (const record of endRecords(entries.length, directorySize, offset)) {
    parts.addBytes(record);
  }
  return parts.zip();
}
