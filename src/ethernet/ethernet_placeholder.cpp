// The node routines come here.
namespace gs {}
