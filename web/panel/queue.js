// One request to the CGI at a time, for everything the page asks.  Jobs run
// in the order they were queued, except that the user's own actions
// (`urgent`) go ahead of waiting refreshes, still in their own order.  A
// job with a `merge` key takes the place of a waiting job of the same key
// (drag updates, screen refreshes) and goes to the end of its part of the
// queue, so a fast drag sends its latest point instead of a backlog and a
// refresh still follows it.
export class RequestQueue {
  constructor() {
    this.jobs = [];
    this.running = null;
  }

  get idle() {
    return !this.running && this.jobs.length === 0;
  }

  // Jobs that have not started and that test(job options) accepts.
  waiting(test) {
    return this.jobs.filter((j) => test(j.options)).length;
  }

  // run: async function doing the request; options: { merge, urgent, kind }
  // (kind: the caller's own label).  Resolves with its result once it has
  // run, or with undefined when a later job of the same key took its place.
  add(run, options = {}) {
    return new Promise((resolve, reject) => {
      const job = { run, options, resolve, reject };
      const at = options.merge ? this.jobs.findIndex((j) => j.options.merge === options.merge) : -1;
      if (at >= 0) this.jobs.splice(at, 1)[0].resolve(undefined);
      if (options.urgent) {
        const firstRefresh = this.jobs.findIndex((j) => !j.options.urgent);
        this.jobs.splice(firstRefresh < 0 ? this.jobs.length : firstRefresh, 0, job);
      } else {
        this.jobs.push(job);
      }
      this.next();
    });
  }

  // Takes the waiting jobs that test(job options) accepts off the queue;
  // each fails with error.
  drop(test, error) {
    const dropped = this.jobs.filter((j) => test(j.options));
    this.jobs = this.jobs.filter((j) => !test(j.options));
    for (const j of dropped) j.reject(error);
  }

  async next() {
    if (this.running) return;
    const job = this.jobs.shift();
    if (!job) return;
    this.running = job;
    try {
      job.resolve(await job.run());
    } catch (e) {
      job.reject(e);
    } finally {
      this.running = null;
      this.next();
    }
  }
}
