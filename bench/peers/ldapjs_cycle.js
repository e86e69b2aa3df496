// The message cycle as a flow developer writes it in a scripting node with ldapjs.
'use strict';

const readline = require('node:readline');
const { parseArgs } = require('node:util');
const ldap = require('ldapjs');

function search(client, base, filter) {
  return new Promise((resolve, reject) => {
    client.search(base, { scope: 'sub', filter }, (searchError, response) => {
      if (searchError) return reject(searchError);
      let entries = 0;
      let values = 0;
      response.on('searchEntry', (entry) => {
        entries += 1;
        for (const attribute of entry.attributes) values += attribute.values.length;
      });
      response.on('error', reject);
      response.on('end', () => resolve([entries, values]));
    });
  });
}

function connect(url, bindDn, password) {
  return new Promise((resolve, reject) => {
    const client = ldap.createClient({ url });
    const fail = (error) => {
      client.destroy();
      reject(error);
    };
    client.on('error', fail);
    client.bind(bindDn, password, (bindError) => {
      if (bindError) return fail(bindError);
      resolve(client);
    });
  });
}

async function cycle(url, bindDn, password, base, filter) {
  const client = await connect(url, bindDn, password);
  try {
    return await search(client, base, filter);
  } finally {
    await new Promise((resolve) => client.unbind(() => resolve()));
  }
}

// A client bound at the first message and kept, as a scripting node keeps one.
let kept = null;

async function keptCycle(url, bindDn, password, base, filter) {
  if (kept === null) kept = await connect(url, bindDn, password);
  return search(kept, base, filter);
}

// The same line protocol as the Python peers: a count in, "seconds entries values" out.
async function main() {
  const { values: options } = parseArgs({
    options: {
      server: { type: 'string' },
      port: { type: 'string' },
      'bind-dn': { type: 'string' },
      base: { type: 'string' },
      filter: { type: 'string', multiple: true },
      keep: { type: 'boolean' },
    },
  });
  const run = options.keep ? keptCycle : cycle;
  const url = `ldap://${options.server}:${options.port}`;
  // The suite hands the password over in the environment, never on a command line.
  const password = process.env.OSTREL_BENCH_PASSWORD;
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const messages = Number(line);
    let entries = 0;
    let values = 0;
    const start = process.hrtime.bigint();
    for (let message = 0; message < messages; message += 1) {
      const filter = options.filter[message % options.filter.length];
      const [found, read] = await run(url, options['bind-dn'], password, options.base, filter);
      entries += found;
      values += read;
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    process.stdout.write(`${seconds.toFixed(9)} ${entries} ${values}\n`);
  }
}

main().then(() => {
  if (kept !== null) kept.unbind();
}).catch((error) => {
  process.stderr.write(`ldapjs peer: ${error.message}\n`);
  process.exit(1);
});
