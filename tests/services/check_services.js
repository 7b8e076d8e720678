// Speaks the services protocol to our serving processes with the npm NATS
// client's own services client, so that a misreading of the protocol cannot
// hide in both sides. Usage: node check_services.js URL EXPECTED_JSON
// EXPECTED_JSON: {"hostA": {"w-1": {"requests": 3, "errors": 1}, ...}, ...}
"use strict";
const assert = require("node:assert/strict");
const path = require("node:path");
const { connect } = require(path.join(process.env.ZYL_NPM_DIR, "node_modules", "nats"));

const url = process.argv[2];
const expected = JSON.parse(process.argv[3]);
const kName = "zylutilities";
const kSemVer = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;

async function all(iterator) {
  const answers = [];
  for await (const answer of await iterator) answers.push(answer);
  return answers;
}

function checkIdentity(answer, type) {
  assert.equal(answer.type, type);
  assert.equal(answer.name, kName);
  assert.match(answer.version, kSemVer);
  assert.match(answer.name, /^[A-Za-z0-9_-]+$/);
  for (const key of ["host", "incarnation", "cluster", "pools", "program"])
    assert.equal(typeof answer.metadata[key], "string", `metadata.${key}`);
  assert.equal(answer.metadata.incarnation, answer.id);
}

(async () => {
  const nc = await connect({ servers: url });
  const client = nc.services.client({ maxWait: 2000, strategy: "timer" });
  const hosts = Object.keys(expected).sort();

  const pings = (await all(client.ping())).filter((p) => p.name === kName);
  assert.deepEqual(pings.map((p) => p.metadata.host).sort(), hosts, "every host answers $SRV.PING");
  pings.forEach((p) => checkIdentity(p, "io.nats.micro.v1.ping_response"));
  assert.equal((await all(client.ping(kName))).length, hosts.length, "$SRV.PING.NAME");
  const one = await all(client.ping(kName, pings[0].id));
  assert.deepEqual(one.map((p) => p.id), [pings[0].id], "$SRV.PING.NAME.ID: that instance alone");

  const infos = await all(client.info(kName));
  assert.equal(infos.length, hosts.length, "$SRV.INFO.NAME");
  for (const info of infos) {
    checkIdentity(info, "io.nats.micro.v1.info_response");
    const nodes = expected[info.metadata.host];
    assert.deepEqual(info.endpoints.map((e) => e.name).sort(), Object.keys(nodes).sort());
    for (const endpoint of info.endpoints) {
      assert.equal(endpoint.subject,
          `zyl.${info.metadata.cluster}.node.${info.metadata.host}.${info.id}.${endpoint.name}.call`);
      assert.equal(typeof endpoint.metadata.pool, "string");
    }
  }

  const stats = await all(client.stats(kName));
  assert.equal(stats.length, hosts.length, "$SRV.STATS.NAME");
  for (const answer of stats) {
    checkIdentity(answer, "io.nats.micro.v1.stats_response");
    assert.ok(Math.abs(Date.now() - Date.parse(answer.started)) < 3600e3, `started ${answer.started}`);
    const nodes = expected[answer.metadata.host];
    for (const endpoint of answer.endpoints) {
      const want = nodes[endpoint.name];
      const label = `${answer.metadata.host}/${endpoint.name}`;
      assert.equal(endpoint.num_requests, want.requests, `${label} num_requests`);
      assert.equal(endpoint.num_errors, want.errors, `${label} num_errors`);
      assert.equal(endpoint.last_error === "", want.errors === 0, `${label} last_error`);
      if (want.requests > 0) assert.ok(endpoint.processing_time > 0, `${label} processing_time`);
      assert.equal(endpoint.average_processing_time,
          want.requests === 0 ? 0 : Math.floor(endpoint.processing_time / endpoint.num_requests));
      assert.deepEqual(Object.keys(endpoint.data).sort(), ["busy", "pool", "queued", "status"]);
      assert.equal(endpoint.data.status, "running");
      assert.equal(endpoint.data.queued, 0);
    }
  }
  await nc.close();
  console.log(`services client: ${hosts.length} hosts answered PING, INFO and STATS as expected`);
})().catch((error) => {
  console.error(`services client: ${error.message}`);
  process.exit(1);
});
