// One request to the CGI at a time, for everything the page asks.  Jobs run
// in the order they were queued; a job with a `merge` key takes the place
// of a queued job of the same key that has not started (drag updates,
// screen refreshes) and goes to the end of the queue, so a fast drag sends
// its latest point instead of a backlog and a refresh still follows it.
export class RequestQueue {
  constructor() {
    this.jobs = [];
    this.running = false;
  }

  get idle() {
    return !this.running && this.jobs.length === 0;
  }

  // run: async function doing the request.  Resolves with its result once
  // it has run, or with undefined when a later job of the same key took
  // its place.
  add(run, merge) {
    return new Promise((resolve, reject) => {
      const job = { run, merge, resolve, reject };
      const at = merge ? this.jobs.findIndex((j) => j.merge === merge) : -1;
      if (at >= 0) this.jobs.splice(at, 1)[0].resolve(undefined);
      this.jobs.push(job);
      this.next();
    });
  }

  async next() {
    if (this.running) return;
    const job = this.jobs.shift();
    if (!job) return;
    this.running = true;
    try {
      job.resolve(await job.run());
    } catch (e) {
      job.reject(e);
    } finally {
      this.running = false;
      this.next();
    }
  }
}
