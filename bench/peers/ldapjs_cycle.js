// The message cycle as a flow developer writes it in a scripting node with ldapjs.
'use strict';

const readline = require('node:readline');
const { parseArgs } = require('node:util');
const ldap = require('ldapjs');

function cycle(url, bindDn, password, base, filter) {
  return new Promise((resolve, reject) => {
    const client = ldap.createClient({ url });
    const fail = (error) => {
      client.destroy();
      reject(error);
    };
    client.on('error', fail);
    client.bind(bindDn, password, (bindError) => {
      if (bindError) return fail(bindError);
      client.search(base, { scope: 'sub', filter }, (searchError, response) => {
        if (searchError) return fail(searchError);
        let entries = 0;
        let values = 0;
        response.on('searchEntry', (entry) => {
          entries += 1;
          for (const attribute of entry.attributes) values += attribute.values.length;
        });
        response.on('error', fail);
        response.on('end', () => {
          client.unbind(() => resolve([entries, values]));
        });
      });
    });
  });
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
    },
  });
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
      const [found, read] = await cycle(url, options['bind-dn'], password, options.base, filter);
      entries += found;
      values += read;
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    process.stdout.write(`${seconds.toFixed(9)} ${entries} ${values}\n`);
  }
}

main().catch((error) => {
  process.stderr.write(`ldapjs peer: ${error.message}\n`);
  process.exit(1);
});
